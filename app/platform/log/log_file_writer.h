// The file work of the log store, run on its worker: appending a flush's
// lines to the day's current file and removing old days. Touches only the
// files (log_file_format.h) and never logs: the log buffer belongs to the loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumbra {

class CryptoService;

namespace logfile {

// Appends `lines` to the file of `day`, starting with file `index`: a full
// file is closed and the next one taken; later files that exist already (an
// earlier run of the same day) are continued, never overwritten. The file is
// replaced atomically. Returns the index of the file written. Never throws:
// on a disk or cipher failure the lines are lost and the file stays as it was.
int appendToDay(const CryptoService& cipher, const std::filesystem::path& logDir, const std::string& day, int index,
                std::string_view lines);

// Removes the day directories whose day began more than `keepDays` days
// before `now`. Stops at the first directory it cannot remove.
void removeOldDays(const std::filesystem::path& logDir, std::chrono::system_clock::time_point now, int keepDays);

}  // namespace logfile
}  // namespace lumbra
