// Helpers for tests that look at the encrypted log files on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace lumbra::testing {

// A local wall-clock time (as the log's day directories see it).
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour = 0, int minute = 0,
                                                int second = 0);
// "YYMMDD" of that local date.
std::string dayKeyOf(int year, int month, int day);

// The log directory "k9m2x7f4" under the application support directory.
std::filesystem::path logRoot();
// "k9m2x7f4/DAY/aN.bin".
std::filesystem::path logFile(const std::string& day, int index);
// The decrypted content of a log file (CryptoService must be initialised).
std::string readLogFile(const std::string& day, int index);

std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// Runs the loop until the LogStore has no flush or cleanup running.
void waitForLogStore();

}  // namespace lumbra::testing
