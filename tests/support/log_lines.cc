/*
 * Collects the decrypted log as a list of lines without time stamps, on which the other functions
 * here build. loggedLines() flushes the store, waits for it, then reads the files sorted by day
 * and index. The prefix filter, the counter and LogCapture each call it anew, so every query reads
 * the whole log again. LogCapture remembers a number of lines, not a position in a file.
 */
#include "support/log_lines.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

namespace lumbra::testing {

namespace fs = std::filesystem;

void startFreshLog() {
  // A flush or cleanup still running could otherwise touch the directory while it is being
  // removed.
  waitForLogStore();
  fs::remove_all(logRoot());
  (void)crypto();
  async::runUntilDone(freshLog().init());
  waitForLogStore();
}

std::vector<std::string> loggedLines() {
  // Each init() logs that it runs: only the first time, or a capture would see it.
  (void)crypto();
  LogStore& log = currentLog();
  if (!log.initialised()) async::runUntilDone(log.init());
  async::runUntilDone(log.flush());
  waitForLogStore();
  std::vector<std::pair<std::string, int>> files;  // (day, index)
  // With the error code, a log directory that does not exist gives an empty iteration instead of
  // an exception.
  std::error_code ec;
  for (const auto& day : fs::directory_iterator(logRoot(), ec)) {
    if (!day.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(day.path())) {
      auto name = file.path().filename().string();
      // The length check guarantees at least one character between "a" and ".bin". For "a12.bin",
      // 7 characters long, the number is the 2 characters from position 1.
      if (name.size() > 5 && name.front() == 'a' && name.ends_with(".bin"))
        files.emplace_back(day.path().filename().string(), std::stoi(name.substr(1, name.size() - 5)));
    }
  }
  // Pairs compare by day first, then by index as a number, so file 2 precedes file 10.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& [day, index] : files) {
    std::istringstream text(readLogFile(day, index));
    std::string line;
    while (std::getline(text, line)) {
      // "HH:MM:SS.mmm " comes first.
      lines.push_back(line.size() > 13 && line[2] == ':' && line[12] == ' ' ? line.substr(13) : line);
    }
  }
  return lines;
}

std::vector<std::string> loggedLinesStartingWith(std::string_view prefix) {
  std::vector<std::string> matching;
  for (auto& line : loggedLines())
    if (line.starts_with(prefix)) matching.push_back(std::move(line));
  return matching;
}

int timesLogged(const std::string& line) {
  const auto lines = loggedLines();
  // Only whole lines count; a longer line that merely contains this one does not.
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

void LogCapture::clear() { m_start = loggedLines().size(); }

std::vector<std::string> LogCapture::lines() {
  auto all = loggedLines();
  // Fewer lines than at the last clear() can mean that the log was started afresh in between;
  // nothing is returned then.
  if (m_start >= all.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(m_start), all.end());
}

}  // namespace lumbra::testing
