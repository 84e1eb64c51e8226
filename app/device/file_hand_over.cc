/*
 * Hands a finished file to the user in two stages: the injected ShowFile callback first, then a
 * save dialog and a copy made on a background worker. A shown file stays where it is, since the
 * file manager points at it. After a dismissed dialog or a finished copy the original is removed;
 * after a failed copy it remains.
 */
#include "app/device/file_hand_over.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/device/save_dialog.h"
#include "base/atomic_file.h"
#include "base/i18n.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace fs = std::filesystem;

const char* const FileHandOver::kSaveFailedText = N_("The logs could not be saved in the chosen place.");

namespace {

const Logger kLog("ShareLogs");

// Reads the whole file into memory before the target is written, so a source that cannot be opened
// leaves the target untouched.
void copyFile(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + from.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read " + from.string());
  writeFileAtomically(to, bytes);
}

}  // namespace

FileHandOver::FileHandOver(ShowFile show, SaveDialog& dialog, Texts texts)
    : m_show(std::move(show)), m_dialog(dialog), m_texts(std::move(texts)) {}

async::Task<void> FileHandOver::handOver(fs::path file) {
  // C++ forbids co_await inside a catch handler, so this flag carries the outcome out of the try
  // block to the dialog step. An empty m_show also leaves it false.
  bool shown = false;
  try {
    if (m_show) {
      co_await m_show(file);
      shown = true;
    }
  } catch (const std::exception& e) {
    kLog.warn(std::string("No file manager showed the archive, offering to save it: ") + e.what());
  }
  if (shown) co_return;

  std::optional<std::string> chosen = co_await m_dialog.choose(m_texts.dialogTitle, m_texts.defaultName);
  std::error_code ec;
  if (!chosen || chosen->empty()) {
    kLog.info("The archive was not saved: no place was chosen");
    // The error_code overload keeps a failed removal from throwing; the outcome is ignored.
    fs::remove(file, ec);
    co_return;
  }
  bool saved = false;
  try {
    auto copying = async::runInBackground([file, to = fs::path(*chosen)] { copyFile(file, to); });
    co_await copying;
    saved = true;
  } catch (const std::exception& e) {
    kLog.error("Saving the archive failed", e);
  }
  if (!saved) throw std::runtime_error(kSaveFailedText);
  kLog.info("The archive was saved where the user chose");
  fs::remove(file, ec);
}

}  // namespace lumbra
