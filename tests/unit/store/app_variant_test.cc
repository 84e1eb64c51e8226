/*
 * Feeds variant documents to AppVariant and checks the project id, the servers and the mode that
 * come out. Most tests hand the text straight to loadFromText; the last two go through load() and
 * the asset lookup. A load works on top of what the object already holds, so tests that need a
 * known start build a new variant. The logging test reads the mode line back from the encrypted
 * log files, which need crypto and the log initialised first.
 */
#include "app/store/app_variant.h"

#include <gio/gio.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using async::runUntilDone;

namespace {

using Servers = AppVariant::DevServers;
namespace fs = std::filesystem;

// How often `line` (a whole log line after the time) has been logged so far.
int timesLogged(const std::string& line) {
  // Crypto comes first because the files are decrypted with it below. The count is taken from
  // disk, so the log is flushed and its store waited for; a line still on its way would be missed.
  runUntilDone(lumbra::testing::services().crypto.init());
  runUntilDone(lumbra::testing::currentLog().init());
  runUntilDone(lumbra::testing::currentLog().flush());
  lumbra::testing::waitForLogStore();
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(lumbra::testing::logRoot())) {
    if (entry.is_regular_file() && entry.path().extension() == ".bin")
      text += lumbra::testing::services().crypto.decryptString(lumbra::testing::readBytes(entry.path()));
  }
  int count = 0;
  // The space before and the newline after tie the match to a whole message, so a longer line that
  // merely starts with the same words is not counted.
  const std::string needle = " " + line + "\n";
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(AppVariant, LogsTheMode) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {R"({"devServers": {"a": "http://a", "b": "http://b"}})", "AppVariant [INF] DEV MODE — 2 servers"},
      {R"({"devServers": {"a": "http://a"}})", "AppVariant [INF] DEV MODE — 1 servers"},
      {R"({"fixedProjectId": "p1"})", "AppVariant [INF] Production mode"},
      {"broken", "AppVariant [INF] Production mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The log is shared by the whole process and two cases expect the same "Production mode" line,
    // so only the growth by one tells whether this load logged it.
    int before = timesLogged(c.line);
    AppVariant variant;
    variant.loadFromText(c.text);
    EXPECT_EQ(timesLogged(c.line), before + 1);
  }
}

// One wrongly typed value rejects the whole document: with server "b" set to 1, neither "p1" nor
// the valid server "a" is taken. A devServers value that is no object at all is only ignored, and
// "p1" stays.
TEST(AppVariant, DocumentsAndWhatTheyGive) {
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> projectId;
    Servers servers;
  } cases[] = {
      {"project and servers in document order",
       R"({"fixedProjectId": "p1", "devServers": {"zeta": "http://localhost:5173", "alpha": "http://127.0.0.1:8080/app"}})",
       "p1",
       {{"zeta", "http://localhost:5173"}, {"alpha", "http://127.0.0.1:8080/app"}}},
      {"the shipped default", R"({"fixedProjectId": null, "devServers": {}})", std::nullopt, {}},
      {"empty object", "{}", std::nullopt, {}},
      {"servers that are not an object are ignored", R"({"fixedProjectId": "p1", "devServers": ["x"]})", "p1", {}},
      {"other keys are ignored", R"({"fixedProjectId": "p1", "theme": 3})", "p1", {}},
      {"empty asset", "", std::nullopt, {}},
      {"bad JSON", R"({"fixedProjectId": "p1",)", std::nullopt, {}},
      {"not an object", R"(["p1"])", std::nullopt, {}},
      {"non-string project id", R"({"fixedProjectId": 42, "devServers": {"a": "http://a"}})", std::nullopt, {}},
      {"non-string server URL",
       R"({"fixedProjectId": "p1", "devServers": {"a": "http://a", "b": 1}})",
       std::nullopt,
       {}},
      {"malformed UTF-8", "{\"fixedProjectId\": \"p\xff\"}", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new variant for each case, since a failed load would keep the servers of the case before.
    AppVariant variant;
    variant.loadFromText(c.text);
    EXPECT_EQ(variant.fixedProjectId(), c.projectId);
    EXPECT_EQ(variant.devServers(), c.servers);
    // The mode has no key of its own in the document; having at least one server is what makes it
    // dev mode.
    EXPECT_EQ(variant.isDevMode(), !c.servers.empty());
  }
}

TEST(AppVariant, AFailureDropsTheProjectIdAndKeepsTheServers) {
  AppVariant variant;
  variant.loadFromText(R"({"fixedProjectId": "p1", "devServers": {"main": "http://localhost:3000"}})");
  const Servers servers{{"main", "http://localhost:3000"}};

  // The number 7 as a URL fails the document, so "p2" is not taken; "p1" goes as well, while
  // "main" from the first load stays.
  variant.loadFromText(R"({"fixedProjectId": "p2", "devServers": {"main": 7}})");
  EXPECT_FALSE(variant.fixedProjectId());
  EXPECT_EQ(variant.devServers(), servers);

  variant.loadFromText("not json");
  EXPECT_FALSE(variant.fixedProjectId());
  EXPECT_TRUE(variant.isDevMode());

  // A good document without a server object keeps the servers too.
  variant.loadFromText(R"({"fixedProjectId": "p3"})");
  EXPECT_EQ(variant.fixedProjectId(), "p3");
  EXPECT_EQ(variant.devServers(), servers);
}

TEST(AppVariant, DevServerLookup) {
  AppVariant variant;
  variant.loadFromText(R"({"devServers": {"main": "http://localhost:3000", "quiz": "http://localhost:3001"}})");
  EXPECT_EQ(variant.devServerFor("quiz"), "http://localhost:3001");
  EXPECT_EQ(variant.devServerFor("main"), "http://localhost:3000");
  // Names are matched exactly, including case; an unknown or empty name gives an empty optional.
  EXPECT_FALSE(variant.devServerFor("Main"));
  EXPECT_FALSE(variant.devServerFor(""));
}

TEST(AppVariant, LoadsThePackagedAsset) {
  // The resource bundle registers itself when the library is loaded.
  GBytes* bytes =
      g_resources_lookup_data(std::string(AppVariant::kAssetResource).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(bytes, nullptr);
  gsize size = 0;
  std::string text(static_cast<const char*>(g_bytes_get_data(bytes, &size)), size);
  g_bytes_unref(bytes);

  AppVariant expected;
  expected.loadFromText(text);
  // The expectation is parsed from the same packaged bytes, so this holds whatever document the
  // build ships.
  AppVariant& variant = lumbra::testing::services().variant;
  runUntilDone(variant.load());
  EXPECT_EQ(variant.fixedProjectId(), expected.fixedProjectId());
  EXPECT_EQ(variant.devServers(), expected.devServers());
}

TEST(AppVariant, AMissingAssetMeansProductionMode) {
  // A new variant has no servers from an earlier load to keep, so a failed lookup must end in
  // production mode.
  AppVariant variant;
  runUntilDone(variant.load("/app/lumbra/assets/no_such_variant.json"));
  EXPECT_FALSE(variant.fixedProjectId());
  EXPECT_FALSE(variant.isDevMode());
}

}  // namespace
