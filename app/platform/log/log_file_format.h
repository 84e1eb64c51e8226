// The format of the diagnostic log on disk, shared by the writer (LogStore),
// the export and the reader (lumbra-logs):
//
//   k9m2x7f4/YYMMDD/aN.bin
//
// YYMMDD is the local day its lines were logged on; N counts from 1, and a
// file is continued until it is larger than kMaxFileBytes. A file holds one
// base64 text: the pass-phrase cipher's encryption (aes_cbc.h) of its lines,
// each ending in "\n". The lines are UTF-8: what is not is written as U+FFFD.
// Anything else in the directory (temporary files of an atomic write, strays)
// is no log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/crypto/aes_cbc.h"

namespace lumbra {

class CryptoService;

namespace logfile {

inline constexpr const char* kDirName = "k9m2x7f4";
inline constexpr std::uintmax_t kMaxFileBytes = 524287;

struct Day {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
};

// "YYMMDD" of a local calendar date.
std::string dayName(const std::tm& local);
// Six digits, as a day directory is named.
bool isDayName(std::string_view name);
// The date a day directory names; absent for any other name or an
// impossible month or day.
std::optional<Day> parseDayName(std::string_view name);
// Local midnight at the start of the day; a day past the month's end rolls
// over into the next month, as a calendar does.
std::chrono::system_clock::time_point localMidnight(const Day& day);

// "aN.bin".
std::string fileName(int index);
// N of "aN.bin"; absent for any other name.
std::optional<int> parseFileName(std::string_view name);
// <logDir>/<day>/aN.bin
std::filesystem::path filePath(const std::filesystem::path& logDir, std::string_view day, int index);

// A file's content from its lines (made valid UTF-8), and back. Decoding throws
// std::runtime_error on damage or another pass phrase; the service's
// functions also throw std::logic_error before it is initialised.
std::string encode(const CryptoService& cipher, std::string_view lines);
std::string decode(const CryptoService& cipher, std::string_view content);
std::string decode(const CbcKey& key, std::string_view content);

}  // namespace logfile
}  // namespace lumbra
