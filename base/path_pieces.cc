/*
 * Cuts paths at slashes without copying, and resolves paths for comparison without throwing on
 * file system errors.
 */
#include "base/path_pieces.h"

#include <system_error>

namespace lumbra {

std::vector<std::string_view> splitAtSlashes(std::string_view path, EmptyPieces empties) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start || empties == EmptyPieces::Keep) pieces.push_back(path.substr(start, end - start));
    // Tested after the push, so what follows the last slash, or a path without one, still becomes
    // a piece.
    if (slash == std::string_view::npos) return pieces;
    start = slash + 1;
  }
}

std::filesystem::path canonicalOrLexical(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

}  // namespace lumbra
