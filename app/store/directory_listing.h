// Listing a directory for the page (LIST_DIR): one JSON object per entry,
// {"name", "path", "isFile", "isDir", "size"}. Links are followed for the
// kind; the size is that of a regular file that is no link, else null.
#pragma once

#include <filesystem>

#include "base/json.h"

namespace lumbra {

enum class Recursion {
  TopLevel,
  Recursive,  // follows directory links, skips what it may not read
};

// Throws std::filesystem::filesystem_error when `dir` cannot be read.
Json listDirectory(const std::filesystem::path& dir, Recursion recursion);

}  // namespace lumbra
