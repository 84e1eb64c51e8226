/*
 * Recognises lack of space by an exception's error code, whether the exception is at hand or held
 * in a pointer.
 */
#include "base/disk_full.h"

#include <cerrno>
#include <system_error>

namespace lumbra {

bool isDiskFull(const std::exception& error) noexcept {
  const auto* systemError = dynamic_cast<const std::system_error*>(&error);
  if (!systemError) return false;
  const std::error_code& code = systemError->code();
  // The errno constants below have their meaning only in these categories; another category may
  // use the same number for something else.
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
  return code.value() == ENOSPC || code.value() == EDQUOT;
}

bool isDiskFull(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isDiskFull(e);
  } catch (...) {
  }
  return false;
}

}  // namespace lumbra
