/*
 * Checks the two path rules used around extraction: how an entry name becomes a relative target or
 * is refused, and when a normalised path lies inside a root. Both are tested on names alone, with
 * no archive or directory set up.
 */
#include "app/store/zip_extraction.h"

#include <optional>

#include <gtest/gtest.h>

#include "app/store/sandbox_paths.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// One rule for bundles and EXTRACT_ZIP: pieces cleaned, and any name that is
// absolute or has a ".." piece is skipped, even one that would land inside.
TEST(ZipEntryTarget, CleansPiecesAndSkipsAbsoluteAndClimbingNames) {
  struct Case {
    const char* name;
    std::optional<fs::path> target;
  };
  // Pieces are compared whole, so "..hidden" is an ordinary name. The last three names have no
  // piece left after cleaning and give nullopt.
  const Case cases[] = {
      {"index.html", fs::path("index.html")},
      {"a/b/c.js", fs::path("a/b/c.js")},
      {"a//b", fs::path("a/b")},
      {"dir/", fs::path("dir")},
      {"./x", fs::path("x")},
      {"..hidden", fs::path("..hidden")},
      {"/lead.txt", std::nullopt},
      {"/tmp/x", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {"sub/../../x", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zipEntryTarget(c.name), c.target) << c.name;
}

TEST(SandboxPaths, InsideIsDecidedByWholePieces) {
  // The trailing slash must go: it would add an empty last piece to the root, which /data/app/x
  // could not match.
  const fs::path root = normalisedPath("/data/app/");
  EXPECT_EQ(root, fs::path("/data/app"));
  EXPECT_TRUE(isInsidePath(normalisedPath("/data/app"), root));
  EXPECT_TRUE(isInsidePath(normalisedPath("/data/app/x/y"), root));
  EXPECT_TRUE(isInsidePath(normalisedPath("/data/app/x/../y"), root));
  EXPECT_FALSE(isInsidePath(normalisedPath("/data/app/../other"), root));
  EXPECT_FALSE(isInsidePath(normalisedPath("/data/apple"), root)) << "a common prefix is not containment";
  EXPECT_FALSE(isInsidePath(normalisedPath("/data"), root));
}

}  // namespace
}  // namespace lumbra
