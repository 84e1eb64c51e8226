#include "app/store/zip_extraction.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "app/store/sandbox_paths.h"
#include "app/store/zip_handles.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

void writeEntry(zip_t* archive, zip_int64_t index, const std::string& name, const fs::path& target) {
  ZipEntry file(zip_fopen_index(archive, index, 0));
  if (!file) throw std::runtime_error(std::string("Cannot read entry ") + name + ": " + zip_strerror(archive));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write " + target.string());
  char buffer[64 * 1024];
  zip_int64_t n;
  while ((n = zip_fread(file.get(), buffer, sizeof buffer)) > 0) out.write(buffer, n);
  file.reset();
  if (n < 0) throw std::runtime_error("Cannot decompress entry " + name);
  if (!out) throw std::runtime_error("Cannot write " + target.string());
}

}  // namespace

std::optional<fs::path> zipEntryTarget(const fs::path& root, std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;  // absolute names are not ours to write
  fs::path target = (root / name).lexically_normal();
  const bool isDir = name.back() == '/';
  const fs::path check = isDir ? target.parent_path() : target;
  if (!isInsidePath(check, root) || (check == root && !isDir)) return std::nullopt;
  return target;
}

ZipExtraction extractZipFile(const fs::path& zipPath, const fs::path& dest) {
  std::string why;
  auto archive = openZipFile(zipPath, why);
  if (!archive) throw std::runtime_error("Cannot open ZIP " + zipPath.string() + ": " + why);
  const fs::path root = normalisedPath(dest);
  ZipExtraction result;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const std::string name = st.name;
    auto target = zipEntryTarget(root, name);
    if (!target) continue;
    if (name.back() == '/') {
      fs::create_directories(*target);
      continue;
    }
    fs::create_directories(target->parent_path());
    writeEntry(archive.get(), i, name, *target);
    ++result.fileCount;
  }
  return result;
}

}  // namespace lumbra
