/*
 * Gathers stored log files from a directory tree or a zip archive into memory and decodes them
 * into one text. Both collectors apply the same name checks and yield the same records, in
 * whatever order their source lists them. collectLogFiles then sorts the records, and decryptAll
 * appends in the order it is given, so it depends on that sort.
 */
#include "log_reader.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "app/platform/log/log_file_format.h"
#include "app/store/zip_handles.h"
#include "base/file_read.h"

namespace lumbra::logreader {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  auto content = readFileContents(path);
  if (!content) throw std::runtime_error("cannot read " + path.string());
  return std::move(*content);
}

std::vector<LogFile> fromDirectory(fs::path dir) {
  if (fs::is_directory(dir / logfile::kDirName)) dir /= logfile::kDirName;
  std::vector<LogFile> files;
  for (const auto& day : fs::directory_iterator(dir)) {
    const std::string dayName = day.path().filename().string();
    if (!day.is_directory() || !logfile::isDayName(dayName)) continue;
    for (const auto& file : fs::directory_iterator(day.path())) {
      const auto index = logfile::parseFileName(file.path().filename().string());
      if (!index || !file.is_regular_file()) continue;
      // An unreadable file throws out of readFile and ends the whole collection.
      files.push_back({dayName, *index, readFile(file.path())});
    }
  }
  return files;
}

std::vector<LogFile> fromZip(const fs::path& path) {
  std::string why;
  const ZipArchive archive = openZipFile(path, why);
  if (!archive) throw std::runtime_error("cannot open " + path.string() + ": " + why);
  std::vector<LogFile> files;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    // ".../YYMMDD/aN.bin": the last two parts name the file.
    const fs::path entry(name);
    // For "logs/240131/a3.bin" the day is "240131" and the index 3; leading directories play no
    // part.
    const std::string dayName = entry.parent_path().filename().string();
    const auto index = logfile::parseFileName(entry.filename().string());
    if (!index || !logfile::isDayName(dayName)) continue;
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    const ZipEntry file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) continue;
    // Sized for the uncompressed content, then cut below to the bytes actually read.
    std::string content(stat.size, '\0');
    const zip_int64_t read = zip_fread(file.get(), content.data(), content.size());
    if (read < 0) continue;
    content.resize(static_cast<std::size_t>(read));
    files.push_back({dayName, *index, std::move(content)});
  }
  return files;
}

}  // namespace

std::vector<LogFile> collectLogFiles(const fs::path& path) {
  std::error_code ec;
  // With the error_code overload a missing path counts as no directory instead of throwing here,
  // so fromZip reports it.
  std::vector<LogFile> files = fs::is_directory(path, ec) ? fromDirectory(path) : fromZip(path);
  // Indexes compare as numbers, so a10 follows a9; as text it would come first.
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return a.day != b.day ? a.day < b.day : a.index < b.index; });
  return files;
}

DecryptResult decryptAll(const std::vector<LogFile>& files, const CbcKey& key) {
  DecryptResult result;
  for (const auto& file : files) {
    const std::string name = file.day + "/" + logfile::fileName(file.index);
    // Caught per file, so one failure does not lose the others. Text is appended only once decode
    // has returned, so a failed file leaves nothing partial in the result.
    try {
      result.text += logfile::decode(key, file.content);
    } catch (const std::exception& e) {
      result.failures.push_back(name + ": cannot decrypt (wrong pass phrase or damaged file: " + e.what() + ")");
    }
  }
  return result;
}

}  // namespace lumbra::logreader
