/*
 * Builds the paths, day names and times that log tests need, and reads or writes the files behind
 * them. readLogFile() chains logFile(), readBytes() and decryption, while waitForLogStore() runs
 * the main loop until the store is idle.
 */
#include "support/log_files.h"

#include <glib.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "base/platform_dirs.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

namespace lumbra::testing {

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime() work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

std::string dayKeyOf(int year, int month, int day) {
  char key[32];
  // 7 March 2024 gives "240307"; the zero padding keeps names within a century in date order when
  // sorted as text.
  std::snprintf(key, sizeof key, "%02d%02d%02d", year % 100, month, day);
  return key;
}

std::filesystem::path logRoot() { return appSupportDir() / LogStore::kDirName; }

std::filesystem::path logFile(const std::string& day, int index) {
  std::string name = std::to_string(index);
  name.insert(0, 1, 'a');  // not "a" + ...: GCC 12 warns falsely (-Wrestrict) on that form
  return logRoot() / day / (name + ".bin");
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  // An ofstream creates the file but not its directories.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readLogFile(const std::string& day, int index) {
  return lumbra::testing::crypto().decryptString(readBytes(logFile(day, index)));
}

// Asks busy() again after each loop iteration. The iterations may block, so the wait does not
// spin.
void waitForLogStore() {
  async::drainLoop();
  while (currentLog().busy()) g_main_context_iteration(nullptr, TRUE);
  async::drainLoop();
}

}  // namespace lumbra::testing
