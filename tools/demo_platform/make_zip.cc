// lumbra-make-zip OUT.zip DIR: packs every file under DIR (relative paths,
// sorted, deflated) into OUT.zip with a fixed time stamp, so the same sources
// always give the same archive and the same entity tag.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Gathers and sorts the paths before it opens the archive, because a directory walk has no
// specified order and the entries are stored in the order they are added. Adding an entry only
// registers its source file; libzip reads and compresses the contents in zip_close, so read errors
// can surface as late as that. A libzip failure at any checked step prints its message and exits
// 1, a wrong argument count exits 2.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.zip DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path root = argv[2];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root));
  std::sort(files.begin(), files.end());

  int error = 0;
  zip_t* archive = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::fprintf(stderr, "%s: %s\n", out.c_str(), zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return 1;
  }
  constexpr time_t kFixedTime = 1577836800;  // 2020-01-01T00:00:00Z
  for (const auto& file : files) {
    zip_source_t* source = zip_source_file(archive, (root / file).c_str(), 0, -1);
    if (!source) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return 1;
    }
    zip_int64_t index = zip_file_add(archive, file.generic_string().c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes ownership of a source only when the add succeeds, so after a failure it
      // is still ours to free.
      zip_source_free(source);
      std::fprintf(stderr, "%s: %s\n", file.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return 1;
    }
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kFixedTime, 0);
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), zip_strerror(archive));
    // A failed zip_close leaves the handle open; discarding frees it without writing.
    zip_discard(archive);
    return 1;
  }
  return 0;
}
