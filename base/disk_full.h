// Telling a full disk from other failures: the user can fix this one by
// freeing space, so the screens name it instead of blaming the connection.
#pragma once

#include <exception>

namespace lumbra {

// True for a std::system_error (std::filesystem::filesystem_error included)
// whose code is ENOSPC or EDQUOT.
bool isDiskFull(const std::exception& error) noexcept;
bool isDiskFull(const std::exception_ptr& error) noexcept;

}  // namespace lumbra
