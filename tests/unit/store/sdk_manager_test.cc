/*
 * Runs the SDK bundle installer against a demo HTTP server and a real storage directory, and
 * checks what it leaves behind. The fixture wipes the application directory, initialises the
 * store, starts the server and publishes a small "v1" archive before each test. A test then
 * changes the published archive, the server's replies or the files on disk, calls ensure, and
 * compares its result with the recorded requests, the extracted files and the stored tag. A true
 * result means that a startable copy is on disk, not that a download succeeded, so several tests
 * expect true after a failed update.
 */
#include "app/store/sdk_manager.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"
#include "base/platform_dirs.h"
#include "support/log_lines.h"
#include "support/pump_loop.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "support/zip_builder.h"
#include "toolkit/async/run.h"
#include "tools/demo_platform/demo_server.h"

using namespace lumbra;
using async::runUntilDone;
using demo::Availability;
using demo::CannedResponse;
using demo::DemoServer;
using lumbra::testing::makeZip;

namespace {

// Returns an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> methodsOf(const std::vector<demo::RecordedRequest>& requests) {
  std::vector<std::string> methods;
  for (const auto& r : requests) methods.push_back(r.method);
  return methods;
}

using Methods = std::vector<std::string>;

// The store, server and manager are built anew for each test, but the directory on disk outlives
// them, which is why SetUp has to clear it.
class SdkManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runUntilDone(lumbra::testing::services().crypto.init()); }

  void SetUp() override {
    // Must come before init: a copy and tag record left by the previous test would match "v1" and
    // turn the expected HEAD and GET into a HEAD alone.
    fs::remove_all(appSupportDir());
    runUntilDone(store.init());
    lumbra::testing::startFreshLog();
    server.start();
    publish(makeZip({{"index.html", "v1"}, {"js/app.js", "app"}}), "\"v1\"");
  }

  // The tag carries its own double quotes, as an HTTP ETag does. Passing nullopt publishes the
  // archive without a tag.
  void publish(std::vector<std::uint8_t> archive, std::optional<std::string> tag) {
    server.setBundle("demo.zip", std::move(archive), std::move(tag));
  }

  // Base URL and remote path join to /bundles/demo.zip, the path bundleRequests() filters on;
  // change one and the other has to follow.
  SdkBundle bundle(std::string mainFile = "index.html") {
    return SdkBundle{.id = "demo",
                     .mainFile = std::move(mainFile),
                     .localPath = "static-sdk-assets/demo",
                     .remotePath = "demo.zip",
                     .remoteCdnUrl = server.baseUrl() + "/bundles/"};
  }

  bool ensure(const SdkBundle& b) { return runUntilDone(manager.ensure(b)); }
  bool ensure() { return ensure(bundle()); }

  fs::path dir() { return store.areaDir(StorageArea::StaticSdkAssets) / "demo"; }
  std::vector<demo::RecordedRequest> bundleRequests() { return server.requestsTo("/bundles/demo.zip"); }
  // The record lives in the Global area, apart from the extracted files, so deleting dir() leaves
  // the tag in place. Gives nullopt when no tag was stored.
  std::optional<Json> tagRecord() { return runUntilDone(store.readJson(StorageArea::Global, "sdk-etag-demo")); }

  // Declared ahead of manager, which is constructed from it: members are built in declaration
  // order and destroyed in reverse.
  LocalStorageService store{lumbra::testing::crypto()};
  DemoServer server{lumbra::testing::testIdentity()};
  // Unsigned archives: the signature checks have tests of their own.
  SdkManager manager{store, ""};
};

TEST_F(SdkManagerTest, FirstDownloadExtractsAndRecordsTheTag) {
  EXPECT_TRUE(ensure());
  EXPECT_EQ(methodsOf(bundleRequests()), (Methods{"HEAD", "GET"}));
  EXPECT_EQ(readFile(dir() / "index.html"), "v1");
  EXPECT_EQ(readFile(dir() / "js/app.js"), "app");

  auto record = tagRecord();
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record->items()) keys.push_back(key);
  // Compares the whole key list, so an added or renamed field in the stored record fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"etag", "updatedAt"}));
  EXPECT_EQ((*record)["etag"], "\"v1\"");
  // Local time, ISO 8601 without a zone designator.
  EXPECT_TRUE(std::regex_match((*record)["updatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?)")))
      << (*record)["updatedAt"];
}

TEST_F(SdkManagerTest, UnchangedTagSendsOnlyTheHeadRequest) {
  ASSERT_TRUE(ensure());
  // Drops the HEAD and GET of the first install, leaving just the second call's requests to
  // compare.
  server.clearRequests();
  EXPECT_TRUE(ensure());
  EXPECT_EQ(methodsOf(bundleRequests()), (Methods{"HEAD"}));
}

TEST_F(SdkManagerTest, ChangedTagDownloadsAndReplacesTheCopy) {
  ASSERT_TRUE(ensure());
  // The new archive leaves out js/app.js, so the file's absence below shows that the old directory
  // was replaced and not merged into.
  publish(makeZip({{"index.html", "v2"}}), "\"v2\"");
  server.clearRequests();
  EXPECT_TRUE(ensure());
  EXPECT_EQ(methodsOf(bundleRequests()), (Methods{"HEAD", "GET"}));
  EXPECT_EQ(readFile(dir() / "index.html"), "v2");
  EXPECT_FALSE(fs::exists(dir() / "js/app.js"));
  EXPECT_EQ((*tagRecord())["etag"], "\"v2\"");
}

// A matching tag is not enough to skip the download; the main file must also exist.
TEST_F(SdkManagerTest, UnchangedTagWithMissingMainFileDownloadsAgain) {
  ASSERT_TRUE(ensure());
  fs::remove(dir() / "index.html");
  server.clearRequests();
  EXPECT_TRUE(ensure());
  EXPECT_EQ(methodsOf(bundleRequests()), (Methods{"HEAD", "GET"}));
  EXPECT_EQ(readFile(dir() / "index.html"), "v1");
}

TEST_F(SdkManagerTest, OfflineDependsOnTheCopyOnDisk) {
  server.setAvailability(Availability::Refusing);
  EXPECT_FALSE(ensure());
  EXPECT_FALSE(fs::exists(dir()));
  auto lines = lumbra::testing::loggedLinesStartingWith("SdkManager ");
  // Two lines, because a failed tag check does not end the attempt when no copy exists: the
  // download is still tried and fails by itself.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("SdkManager [WRN] ETag check failed for demo: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("SdkManager [ERR] Download failed for demo: ")) << lines[1];

  server.setAvailability(Availability::Online);
  ASSERT_TRUE(ensure());
  for (auto offline : {Availability::Refusing, Availability::Unavailable}) {
    server.setAvailability(offline);
    server.clearRequests();
    EXPECT_TRUE(ensure());
    EXPECT_EQ(readFile(dir() / "index.html"), "v1");
    // With a copy on disk, a failed HEAD is not followed by a GET. The loop also accepts an empty
    // list, so it holds whether or not the server recorded the failed request.
    for (const auto& r : bundleRequests()) EXPECT_EQ(r.method, "HEAD");
  }
}

TEST_F(SdkManagerTest, CorruptArchiveKeepsThePreviousCopy) {
  ASSERT_TRUE(ensure());
  // A zip keeps its directory of entries at the end, so the first half of this archive cannot be
  // opened even though it starts with valid data.
  auto good = makeZip({{"index.html", std::string(50000, 'x')}});
  const std::vector<std::vector<std::uint8_t>> broken = {
      std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2),  // truncated
      std::vector<std::uint8_t>(3000, 0x13),                                    // not an archive
  };
  for (const auto& bytes : broken) {
    publish(bytes, "\"broken\"");
    EXPECT_TRUE(ensure());
    EXPECT_EQ(readFile(dir() / "index.html"), "v1");
    EXPECT_TRUE(fs::exists(dir() / "js/app.js"));
    EXPECT_EQ((*tagRecord())["etag"], "\"v1\"");  // so the next start tries again
  }
  auto lines = lumbra::testing::loggedLinesStartingWith("SdkManager [ERR] ");
  // One error line for each of the two broken archives; the successful first install adds none.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("SdkManager [ERR] demo: Cannot open archive: ")) << line;
  // Without a previous copy the shell has nothing to start.
  fs::remove_all(dir());
  EXPECT_FALSE(ensure());
}

TEST_F(SdkManagerTest, TopLevelFolderIsKeptAndTheMainFileMustNameIt) {
  publish(makeZip({{"site/", ""}, {"site/index.html", "inside"}}), "\"folder\"");
  EXPECT_TRUE(ensure(bundle("site/index.html")));
  EXPECT_EQ(readFile(dir() / "site/index.html"), "inside");

  // The same archive does not hold "index.html" at the top: nothing to start.
  fs::remove_all(dir());
  // The tag still matches, but the main file is missing, so the archive is fetched and extracted
  // again. The result is false although site/index.html is back on disk.
  EXPECT_FALSE(ensure(bundle("index.html")));
  EXPECT_TRUE(fs::exists(dir() / "site/index.html"));
}

TEST_F(SdkManagerTest, EntryClimbingOutIsNotWritten) {
  // From dir(), "../demo-sibling/x.txt" would land next to demo in the area directory. Such
  // entries are skipped one by one and the rest of the archive still installs.
  publish(makeZip({{"../../escaped.txt", "bad"}, {"../demo-sibling/x.txt", "bad"}, {"index.html", "ok"}}), "\"e\"");
  EXPECT_TRUE(ensure());
  EXPECT_EQ(readFile(dir() / "index.html"), "ok");
  EXPECT_FALSE(fs::exists(store.root() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(store.areaDir(StorageArea::StaticSdkAssets) / "demo-sibling"));
}

TEST_F(SdkManagerTest, EmptyUrlDependsOnlyOnTheCopyOnDisk) {
  auto noUrl = bundle();
  noUrl.remoteCdnUrl.clear();
  noUrl.remotePath.clear();
  EXPECT_FALSE(ensure(noUrl));
  ASSERT_TRUE(ensure());
  // Passes only because the call above installed a copy; the same bundle gave false before it.
  EXPECT_TRUE(ensure(noUrl));
}

TEST_F(SdkManagerTest, ServerWithoutTagsDownloadsEveryTime) {
  publish(makeZip({{"index.html", "untagged"}}), std::nullopt);
  EXPECT_TRUE(ensure());
  EXPECT_TRUE(ensure());
  // Without a tag there is nothing to record, so the second call has nothing to compare and
  // downloads again despite the good copy.
  EXPECT_EQ(methodsOf(bundleRequests()), (Methods{"HEAD", "GET", "HEAD", "GET"}));
  EXPECT_FALSE(tagRecord());
}

TEST_F(SdkManagerTest, OnlyStatus200CountsAsADownload) {
  ASSERT_TRUE(ensure());
  // Tagged, successful, but not 200: HEAD sees a new tag, GET gives no archive.
  server.setResponse("/bundles/demo.zip", CannedResponse{203, "not an archive", {{"ETag", "\"new\""}}});
  EXPECT_TRUE(ensure());
  EXPECT_EQ(readFile(dir() / "index.html"), "v1");
  EXPECT_EQ((*tagRecord())["etag"], "\"v1\"");

  fs::remove_all(dir());
  EXPECT_FALSE(ensure());
  server.setResponse("/bundles/demo.zip", CannedResponse{404, "gone", {}});
  EXPECT_FALSE(ensure());
}

TEST_F(SdkManagerTest, LocalPathsWithAndWithoutTheAreaNameShareTheDirectory) {
  auto shortPath = bundle();
  shortPath.localPath = "demo";
  EXPECT_EQ(manager.bundleDir(shortPath), manager.bundleDir(bundle()));
  EXPECT_EQ(manager.bundleDir(bundle()), dir());
  EXPECT_EQ(manager.mainFile(bundle("a//b.html")), dir() / "a/b.html");
}

// An update replaces the bundle's whole directory, so a local path that resolves to the area
// itself or its parent would put other data at risk. The refusal comes before any request, and the
// checks confirm that the installed copy and the Global area survive.
TEST_F(SdkManagerTest, LocalPathWithoutADirectoryOfItsOwnIsRefused) {
  ASSERT_TRUE(ensure());
  for (const char* localPath : {"", "static-sdk-assets/", "..", "x/.", "static-sdk-assets/.."}) {
    auto b = bundle();
    b.localPath = localPath;
    server.clearRequests();
    EXPECT_FALSE(ensure(b)) << localPath;
    EXPECT_TRUE(bundleRequests().empty()) << localPath;
    EXPECT_EQ(readFile(dir() / "index.html"), "v1") << localPath;
    EXPECT_TRUE(fs::exists(store.areaDir(StorageArea::Global))) << localPath;
  }
  server.clearRequests();
  // Resolved from dir(), this main file is the existing index.html, yet it is refused: the ".."
  // piece decides, not where the path ends up.
  EXPECT_FALSE(ensure(bundle("../demo/index.html")));
  EXPECT_TRUE(bundleRequests().empty());
}

TEST_F(SdkManagerTest, EnsureAllRunsOneBundleAfterTheOther) {
  server.setBundle("second.zip", makeZip({{"main.html", "two"}}), "\"s1\"");
  auto second = SdkBundle{.id = "second",
                          .mainFile = "main.html",
                          .localPath = "second",
                          .remotePath = "second.zip",
                          .remoteCdnUrl = server.baseUrl() + "/bundles/"};
  runUntilDone(manager.ensureAll({bundle(), second}));
  std::vector<std::string> order;
  // Records requests across both paths, so the order shows demo's GET coming before second's HEAD.
  for (const auto& r : server.requests()) order.push_back(r.method + " " + r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"HEAD /bundles/demo.zip", "GET /bundles/demo.zip",
                                             "HEAD /bundles/second.zip", "GET /bundles/second.zip"}));
  EXPECT_EQ(readFile(store.areaDir(StorageArea::StaticSdkAssets) / "second/main.html"), "two");
}

// The boot's ensure and the background refresh can overlap for one bundle.
TEST_F(SdkManagerTest, OverlappingEnsuresOfOneBundleLeaveOneCompleteCopy) {
  std::vector<lumbra::testing::ZipItem> items{{"index.html", "many"}};
  // The content letter cycles through the alphabet: i = 0 gives 'a', i = 25 gives 'z' and i = 26
  // gives 'a' again.
  for (int i = 0; i < 300; ++i) items.push_back({"f/" + std::to_string(i) + ".js", std::string(2000, 'a' + i % 26)});
  publish(makeZip(items), "\"many\"");
  // Both tasks are started before the loop is pumped to completion, which is what lets them
  // overlap.
  auto first = lumbra::test::startTask(manager.ensure(bundle()));
  auto second = lumbra::test::startTask(manager.ensure(bundle()));
  ASSERT_TRUE(lumbra::test::pumpUntil([&] { return first->done && second->done; }));
  EXPECT_TRUE(first->value.value_or(false));
  EXPECT_TRUE(second->value.value_or(false));
  EXPECT_EQ(readFile(dir() / "index.html"), "many");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir()))
    if (e.is_regular_file()) ++files;
  // 300 files under f/ plus index.html. A lower count would mean that one run had removed or
  // missed part of the other's copy.
  EXPECT_EQ(files, 301u);
  std::vector<std::string> areaEntries;
  for (const auto& e : fs::directory_iterator(store.areaDir(StorageArea::StaticSdkAssets)))
    areaEntries.push_back(e.path().filename().string());
  // Neither run may leave a working file or directory beside the finished copy.
  EXPECT_EQ(areaEntries, std::vector<std::string>{"demo"});
}

TEST_F(SdkManagerTest, DemoWebApplicationInstallsAsTheDemoPlatformPublishesIt) {
  auto archive = readFile(fs::path(LUMBRA_BINARY_DIR) / "tools/demo_platform/demo/demo.zip");
  // The archive comes from the build tree. readFile gives an empty string if it has not been
  // built, and the test stops here.
  ASSERT_FALSE(archive.empty());
  publish(std::vector<std::uint8_t>(archive.begin(), archive.end()), demo::contentTag(archive));
  EXPECT_TRUE(ensure());
  for (const char* file : {"index.html", "app.js", "style.css"}) EXPECT_TRUE(fs::is_regular_file(dir() / file)) << file;
  EXPECT_NE(readFile(dir() / "app.js").find("callHandler('AppBridge'"), std::string::npos);
}

}  // namespace
