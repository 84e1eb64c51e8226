#include "app/store/zip_extraction.h"

#include <optional>

#include <gtest/gtest.h>

#include "app/store/sandbox_paths.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

TEST(ZipEntryTarget, WritesOnlyNamesThatStayInsideTheDestination) {
  const fs::path root = "/data/out";
  struct Case {
    const char* name;
    std::optional<fs::path> target;
  };
  const Case cases[] = {
      {"a.txt", fs::path("/data/out/a.txt")},
      {"sub/b.txt", fs::path("/data/out/sub/b.txt")},
      {"sub/", fs::path("/data/out/sub/")},
      {"sub/../c.txt", fs::path("/data/out/c.txt")},  // resolved, still inside
      {"./d.txt", fs::path("/data/out/d.txt")},
      {"..hidden", fs::path("/data/out/..hidden")},
      {"../x", std::nullopt},
      {"sub/../../x", std::nullopt},
      {"/tmp/x", std::nullopt},  // absolute names are skipped, not re-rooted
      {"", std::nullopt},
      {"../out2/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zipEntryTarget(root, c.name), c.target) << c.name;
}

TEST(SandboxPaths, InsideIsDecidedByWholePieces) {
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
