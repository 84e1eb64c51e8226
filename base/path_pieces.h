// Splitting "/"-separated paths (record paths, archive entry names, URL
// paths) into their pieces, without any meaning given to "." or "..": each
// caller applies its own rule to the pieces.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lumbra {

enum class EmptyPieces {
  Keep,  // "a//b/" gives "a", "", "b", ""; "" gives one empty piece
  Drop,  // "a//b/" gives "a", "b"; "" and "/" give none
};

// Views into `path`, which must outlive them.
std::vector<std::string_view> splitAtSlashes(std::string_view path, EmptyPieces empties);

// The real path of `path` as far as it exists (links resolved), else the path
// lexically normal: for comparing where two files lie.
std::filesystem::path canonicalOrLexical(const std::filesystem::path& path);

}  // namespace lumbra
