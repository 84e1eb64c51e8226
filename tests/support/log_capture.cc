/*
 * Reads back what was logged by decrypting the log files into one string and remembering a byte
 * offset into it. clear() stores the length of that string, and lines() splits whatever lies
 * beyond it. Both go through allText(), which initialises the services if needed, flushes the
 * store and waits for it to go idle, so that buffered lines are on disk before the files are read.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <filesystem>

#include "app/core/log_store.h"
#include "app/serving/crypto_service.h"
#include "support/log_files.h"
#include "toolkit/async/run.h"

namespace lumbra::testing {

namespace fs = std::filesystem;

namespace {

// Day directories in date order, their files "aN.bin" in number order.
std::vector<fs::path> logFilesInOrder() {
  std::vector<fs::path> files;
  if (!fs::exists(logRoot())) return files;
  for (const auto& entry : fs::recursive_directory_iterator(logRoot()))
    if (entry.is_regular_file() && entry.path().extension() == ".bin") files.push_back(entry.path());
  // For "a12.bin" the stem is "a12", and dropping the first letter gives 12.
  auto number = [](const fs::path& p) { return std::stoi(p.stem().string().substr(1)); };
  std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
    if (a.parent_path() != b.parent_path()) return a.parent_path() < b.parent_path();
    // Compared as numbers, a2 comes before a10. As text a10 would come first, and new lines could
    // land before the stored offset.
    return number(a) < number(b);
  });
  return files;
}

}  // namespace

LogCapture::LogCapture() { clear(); }

void LogCapture::clear() { m_start = allText().size(); }

std::string LogCapture::allText() {
  // Each init() logs that it runs: only the first time, or it would be captured.
  if (!CryptoService::instance().initialised()) async::runUntilDone(CryptoService::instance().init());
  if (!LogStore::instance().initialised()) async::runUntilDone(LogStore::instance().init());
  async::runUntilDone(LogStore::instance().flush());
  waitForLogStore();
  std::string text;
  for (const auto& file : logFilesInOrder()) text += CryptoService::instance().decryptString(readBytes(file));
  return text;
}

std::vector<std::string> LogCapture::lines() {
  const std::string text = allText();
  std::vector<std::string> result;
  // The text may have become shorter than the offset if log files were removed; the result is then
  // empty.
  std::size_t at = std::min(m_start, text.size());
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // "HH:MM:SS.mmm " comes first.
    if (line.size() > 13 && line[2] == ':' && line[12] == ' ') line.erase(0, 13);
    result.push_back(std::move(line));
    // Skips the newline. After a last line without one this passes the end of the text and stops
    // the loop.
    at = end + 1;
  }
  return result;
}

}  // namespace lumbra::testing
