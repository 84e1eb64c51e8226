#include "base/path_pieces.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(SplitAtSlashes, KeepsOrDropsEmptyPieces) {
  struct Case {
    std::string_view path;
    Pieces kept, dropped;
  };
  const Case cases[] = {
      {"a/b", {"a", "b"}, {"a", "b"}},
      {"a//b/", {"a", "", "b", ""}, {"a", "b"}},
      {"/lead", {"", "lead"}, {"lead"}},
      {"", {""}, {}},
      {"/", {"", ""}, {}},
      {"../x/.", {"..", "x", "."}, {"..", "x", "."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitAtSlashes(c.path, EmptyPieces::Keep), c.kept) << c.path;
    EXPECT_EQ(splitAtSlashes(c.path, EmptyPieces::Drop), c.dropped) << c.path;
  }
}

}  // namespace
}  // namespace lumbra
