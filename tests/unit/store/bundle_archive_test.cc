/*
 * Installs ZIP archives built in memory into a bundle directory and checks what is on disk
 * afterwards. A good archive replaces the previous copy as a whole; a broken one throws and leaves
 * that copy as it was. Each test works in its own temporary area, with the bundle in "demo" and
 * everything else beside it reported by siblings(). An empty siblings() therefore shows that no
 * working directory of the install was left behind.
 */
#include "app/store/bundle_archive.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/zip_builder.h"

using namespace lumbra;
using lumbra::testing::makeZip;
using lumbra::testing::ZipItem;
namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so tests on empty files must ask the file system as
// well.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BundleArchiveTest : public ::testing::Test {
 protected:
  // The area is named after the running test, which keeps tests apart, and is emptied first in
  // case an aborted run left something. Neither the area nor "demo" is created here; that is left
  // to the install.
  void SetUp() override {
    m_area = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_area);
    m_dir = m_area / "demo";
  }
  void TearDown() override { fs::remove_all(m_area); }

  ZipExtraction install(const std::vector<std::uint8_t>& bytes, StaleCleanup cleanup = StaleCleanup::Remove) {
    return installBundleArchive(bytes.data(), bytes.size(), m_dir, cleanup);
  }
  // Gives the tests a copy with one file that later archives replace and one, old-only.js, that
  // they lack, so that merging and replacing can be told apart.
  void installWorkingCopy() {
    install(makeZip({{"index.html", "old"}, {"old-only.js", "x"}}));
    ASSERT_EQ(readFile(m_dir / "index.html"), "old");
  }
  // Entries next to the bundle directory other than the directory itself.
  std::vector<std::string> siblings() const {
    // directory_iterator throws when the area does not exist, so this may only be called once an
    // install has created it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_area))
      if (e.path() != m_dir) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path m_area;
  fs::path m_dir;
};

TEST_F(BundleArchiveTest, WritesEntriesWithTheirRelativePaths) {
  auto result = install(makeZip({{"index.html", "<h1>hi</h1>"},
                                 {"assets/", ""},
                                 {"assets/img/", ""},
                                 {"js/app.js", "console.log(1)"},
                                 {"empty.txt", ""}}));
  EXPECT_EQ(readFile(m_dir / "index.html"), "<h1>hi</h1>");
  EXPECT_EQ(readFile(m_dir / "js/app.js"), "console.log(1)");
  EXPECT_TRUE(fs::is_regular_file(m_dir / "empty.txt"));
  EXPECT_EQ(fs::file_size(m_dir / "empty.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(m_dir / "assets/img"));
  // Only index.html, js/app.js and empty.txt count; the two directory entries do not. js/ has no
  // entry of its own and is made for its file.
  EXPECT_EQ(result.files, 3u);
  EXPECT_TRUE(siblings().empty());
}

// A single top folder is not stripped, so a bundle packed this way has its main file at
// site/index.html.
TEST_F(BundleArchiveTest, TopLevelFolderStaysInsideTheBundleDirectory) {
  install(makeZip({{"site/", ""}, {"site/index.html", "main"}}));
  EXPECT_EQ(readFile(m_dir / "site/index.html"), "main");
  EXPECT_FALSE(fs::exists(m_dir / "index.html"));
}

// Bad entries are passed over one by one and the rest still installs. "a/../../escape2.txt" enters
// one directory and climbs two, ending one level above the bundle; "./dot/x.txt" stays inside and
// is kept.
TEST_F(BundleArchiveTest, EntriesClimbingOutOrAbsoluteAreSkipped) {
  auto result = install(makeZip({{"../escape.txt", "bad"},
                                 {"a/../../escape2.txt", "bad"},
                                 {"/abs.txt", "abs"},
                                 {"./dot/x.txt", "dot"},
                                 {"index.html", "ok"}}));
  EXPECT_FALSE(fs::exists(m_area / "escape.txt"));
  EXPECT_FALSE(fs::exists(m_area / "escape2.txt"));
  EXPECT_FALSE(fs::exists(m_area.parent_path() / "escape.txt"));
  // An absolute name is skipped, not re-rooted into the bundle directory.
  EXPECT_FALSE(fs::exists(m_dir / "abs.txt"));
  EXPECT_EQ(readFile(m_dir / "dot/x.txt"), "dot");
  EXPECT_EQ(readFile(m_dir / "index.html"), "ok");
  // Skipped entries are reported under the names the archive gives them, in archive order.
  EXPECT_EQ(result.skippedEntries, (std::vector<std::string>{"../escape.txt", "a/../../escape2.txt", "/abs.txt"}));
}

TEST_F(BundleArchiveTest, NewContentReplacesTheOldCopyWholesale) {
  installWorkingCopy();
  install(makeZip({{"index.html", "new"}}));
  EXPECT_EQ(readFile(m_dir / "index.html"), "new");
  EXPECT_FALSE(fs::exists(m_dir / "old-only.js"));
  EXPECT_TRUE(siblings().empty());
}

TEST_F(BundleArchiveTest, BrokenArchiveLeavesTheWorkingCopyUntouched) {
  installWorkingCopy();
  auto good = makeZip({{"index.html", std::string(20000, 'n')}, {"b.js", std::string(5000, 'b')}});

  std::vector<std::uint8_t> garbage(4096);
  std::mt19937 rng(7);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
  // Half the bytes means the central directory is lost, since a ZIP keeps it at the end.
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2);
  auto damaged = good;  // compressed data of the first entry, right after its local header
  // The fixed part of a local header is 30 bytes and "index.html" adds 10, so without an extra
  // field the data starts at byte 40. XOR with a nonzero mask changes each byte it touches.
  for (std::size_t i = 60; i < 90; ++i) damaged[i] ^= 0x5a;
  // A file entry and then an entry that needs that name as a directory.
  auto conflicting = makeZip({{"index.html", "new"}, {"a", "file"}, {"a/b", "under a file"}});

  // The last archive is well formed and fails only while it is being written, after its
  // index.html; "old" must survive that too, so entries may not go straight into the live
  // directory.
  for (const auto* bytes : {&garbage, &truncated, &damaged, &conflicting}) {
    EXPECT_THROW(install(*bytes), std::runtime_error);
    EXPECT_EQ(readFile(m_dir / "index.html"), "old");
    EXPECT_TRUE(fs::exists(m_dir / "old-only.js"));
    EXPECT_TRUE(siblings().empty());
  }
}

TEST_F(BundleArchiveTest, LargeArchiveIsWrittenCompletelyOrNotAtAll) {
  installWorkingCopy();
  std::vector<ZipItem> items;
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    items.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "content " + std::to_string(i)});
    if (i == 150) {
      std::string big(200000, ' ');
      // Random letters compress poorly, which keeps big.bin the largest part of the archive, so
      // its middle falls into this data.
      for (auto& c : big) c = static_cast<char>('a' + rng() % 26);
      items.push_back({"big.bin", big});
    }
  }
  // Repeats the name the loop made for i = 7, as 7 % 7 is 0.
  items.push_back({"d0/f7.txt", "later entry wins"});
  auto good = makeZip(items);

  auto damaged = good;  // the middle of the archive lies inside big.bin's data
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0xff;
  // The entries for i = 0 to 150 come before the damage, so the failure arrives with much of the
  // archive already read.
  EXPECT_THROW(install(damaged), std::runtime_error);
  EXPECT_EQ(readFile(m_dir / "index.html"), "old");
  EXPECT_TRUE(siblings().empty());

  auto result = install(good);
  // 302 entries give 301 files: 300 small ones and big.bin, with the repeated d0/f7.txt counted
  // once.
  EXPECT_EQ(result.files, 301u);
  for (int i = 0; i < 300; ++i) {
    if (i == 7) continue;
    EXPECT_EQ(readFile(m_dir / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt")),
              "content " + std::to_string(i));
  }
  EXPECT_EQ(readFile(m_dir / "d0/f7.txt"), "later entry wins");
  EXPECT_EQ(fs::file_size(m_dir / "big.bin"), 200000u);
  EXPECT_FALSE(fs::exists(m_dir / "index.html"));
}

TEST_F(BundleArchiveTest, BrokenFirstDownloadCreatesNothing) {
  std::vector<std::uint8_t> garbage(100, 0x42);
  EXPECT_THROW(install(garbage), std::runtime_error);
  EXPECT_FALSE(fs::exists(m_dir));
  EXPECT_TRUE(siblings().empty());
}

// Leftovers are recognised by a leading dot, the bundle's directory name and ".new-" or ".old-".
// Those of another bundle, and a directory that merely starts with "demo", must survive the
// cleanup.
TEST_F(BundleArchiveTest, LeftoversOfAnInterruptedInstallAreRemovedOnlyWhenAsked) {
  installWorkingCopy();
  fs::create_directories(m_area / ".demo.new-abc123/x");
  fs::create_directories(m_area / ".demo.old-def456");
  fs::create_directories(m_area / ".other.new-abc123");
  fs::create_directories(m_area / "demo-2");

  // Keep changes only the cleanup; the new content is installed all the same.
  install(makeZip({{"index.html", "kept"}}), StaleCleanup::Keep);
  EXPECT_TRUE(fs::exists(m_area / ".demo.new-abc123"));

  install(makeZip({{"index.html", "cleaned"}}), StaleCleanup::Remove);
  EXPECT_FALSE(fs::exists(m_area / ".demo.new-abc123"));
  EXPECT_FALSE(fs::exists(m_area / ".demo.old-def456"));
  EXPECT_TRUE(fs::exists(m_area / ".other.new-abc123"));
  EXPECT_TRUE(fs::exists(m_area / "demo-2"));
  EXPECT_EQ(readFile(m_dir / "index.html"), "cleaned");
}

}  // namespace
