/*
 * Extends the encrypted log files of a day and deletes the directories of days gone by. A file is
 * one encrypted text, so appending decrypts it, adds the lines and encrypts the whole again. The
 * store passes the returned index to its next call, which starts its search there.
 */
#include "app/platform/log/log_file_writer.h"

#include <system_error>

#include "app/platform/log/log_file_format.h"
#include "base/atomic_file.h"
#include "base/file_read.h"

namespace lumbra::logfile {

namespace fs = std::filesystem;

int appendToDay(const CryptoService& cipher, const fs::path& logDir, const std::string& day, int index,
                std::string_view lines) {
  try {
    fs::create_directories(logDir / day);
    std::error_code ec;
    for (;;) {
      // A missing file sets ec and ends the search, so its index becomes a new file.
      const auto size = fs::file_size(filePath(logDir, day, index), ec);
      if (ec || size <= kMaxFileBytes) break;
      ++index;
    }
    const fs::path file = filePath(logDir, day, index);
    std::string previous;
    if (fs::exists(file, ec)) {
      try {
        previous = decode(cipher, readWholeFile(file));
      } catch (...) {
        previous.clear();  // a damaged file is replaced by one holding the new text
      }
    }
    previous += lines;
    writeFileAtomically(file, encode(cipher, previous));
  } catch (...) {
    // Disk or cipher failure: these lines are lost, the previous file
    // content stays as it was.
  }
  return index;
}

void removeOldDays(const fs::path& logDir, std::chrono::system_clock::time_point now, int keepDays) {
  // With keepDays 14 and now 10:00 on the 20th, the limit is 10:00 on the 6th: the 6th is removed,
  // the 7th stays.
  const auto limit = now - std::chrono::hours(24 * keepDays);
  std::error_code ec;
  fs::directory_iterator it(logDir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const auto day = parseDayName(entry.path().filename().string());
    if (!day) continue;
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    if (localMidnight(*day) >= limit) continue;
    fs::remove_all(entry.path(), ec);
    if (ec) return;
  }
}

}  // namespace lumbra::logfile
