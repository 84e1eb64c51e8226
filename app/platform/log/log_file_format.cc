#include "app/platform/log/log_file_format.h"

#include <cstdio>

#include "app/platform/crypto/crypto_service.h"
#include "base/utf8.h"

namespace lumbra::logfile {

namespace {

bool allDigits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

int twoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

}  // namespace

std::string dayName(const std::tm& local) {
  char key[32];
  std::snprintf(key, sizeof key, "%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  return key;
}

bool isDayName(std::string_view name) { return name.size() == 6 && allDigits(name); }

std::optional<Day> parseDayName(std::string_view name) {
  if (!isDayName(name)) return std::nullopt;
  Day day{2000 + twoDigits(name.substr(0, 2)), twoDigits(name.substr(2, 2)), twoDigits(name.substr(4, 2))};
  if (day.month < 1 || day.month > 12 || day.day < 1 || day.day > 31) return std::nullopt;
  return day;
}

std::chrono::system_clock::time_point localMidnight(const Day& day) {
  std::tm t{};
  t.tm_year = day.year - 1900;
  t.tm_mon = day.month - 1;
  t.tm_mday = day.day;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

std::string fileName(int index) {
  std::string name = std::to_string(index);
  name.insert(0, 1, 'a');
  name.append(".bin");
  return name;
}

std::optional<int> parseFileName(std::string_view name) {
  if (name.size() < 6 || name.front() != 'a' || !name.ends_with(".bin")) return std::nullopt;
  const std::string_view digits = name.substr(1, name.size() - 5);
  if (digits.empty() || digits.size() > 9 || !allDigits(digits)) return std::nullopt;
  return std::stoi(std::string(digits));
}

std::filesystem::path filePath(const std::filesystem::path& logDir, std::string_view day, int index) {
  return logDir / day / fileName(index);
}

std::string encode(const CryptoService& cipher, std::string_view lines) {
  // The reader refuses a file that is no UTF-8, and the writer would then take
  // it for damaged and start it afresh: bytes from outside in a line (a
  // server's text, a name from the disk) must not cost the file its lines.
  if (isValidUtf8(lines)) return cipher.encryptString(lines);
  return cipher.encryptString(makeValidUtf8(lines));
}

std::string decode(const CryptoService& cipher, std::string_view content) { return cipher.decryptString(content); }

std::string decode(const CbcKey& key, std::string_view content) { return cbcDecryptFromBase64(key, content); }

}  // namespace lumbra::logfile
