/*
 * Turns the entries of a directory into a JSON array, in the unsorted order the file system
 * iterators give. An entry that cannot be examined is still listed, with both kind flags false and
 * a null size, while a directory that cannot be opened throws.
 */
#include "app/store/directory_listing.h"

#include <system_error>

namespace lumbra {

namespace fs = std::filesystem;

namespace {

Json directoryEntry(const fs::directory_entry& entry) {
  std::error_code ec;
  // A dangling link ends up as neither file nor directory.
  auto status = entry.status(ec);  // follows links
  bool isFile = !ec && fs::is_regular_file(status);
  bool isDir = !ec && fs::is_directory(status);
  Json size = nullptr;
  if (isFile && !entry.is_symlink(ec)) {
    // A file that vanishes after the status call keeps its null size.
    auto length = fs::file_size(entry.path(), ec);
    if (!ec) size = length;
  }
  return Json{{"name", entry.path().filename().string()},
              {"path", entry.path().string()},
              {"isFile", isFile},
              {"isDir", isDir},
              {"size", size}};
}

}  // namespace

Json listDirectory(const fs::path& dir, Recursion recursion) {
  Json entries = Json::array();
  if (recursion == Recursion::Recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(
             dir, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied))
      entries.push_back(directoryEntry(entry));
  } else {
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(directoryEntry(entry));
  }
  return entries;
}

}  // namespace lumbra
