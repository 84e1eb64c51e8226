/*
 * Counts a line by searching the decrypted text of all the log files joined together.
 * Initialising, flushing and waiting come first, so that lines still in the buffer are included.
 */
#include "support/logged_lines.h"

#include <filesystem>

#include "app/core/log_store.h"
#include "app/serving/crypto_service.h"
#include "support/log_files.h"
#include "toolkit/async/run.h"

namespace lumbra::testing {

int timesLogged(const std::string& line) {
  namespace fs = std::filesystem;
  async::runUntilDone(CryptoService::instance().init());
  async::runUntilDone(LogStore::instance().init());
  async::runUntilDone(LogStore::instance().flush());
  waitForLogStore();
  std::string text;
  if (fs::exists(logRoot())) {
    for (const auto& entry : fs::recursive_directory_iterator(logRoot())) {
      if (entry.is_regular_file() && entry.path().extension() == ".bin")
        text += CryptoService::instance().decryptString(readBytes(entry.path()));
    }
  }
  int count = 0;
  // The space stands for the end of the time stamp, and the newline keeps longer lines out:
  // "Display count: 2" does not match "Display count: 25".
  const std::string needle = " " + line + "\n";
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace lumbra::testing
