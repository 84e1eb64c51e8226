/*
 * Checks how GlobalStateService gets its configuration: init() offers what the store has cached,
 * then asks the mirrors in order until one gives a usable document, and writes that document and
 * its tag back. The tests use real files under the support directory and a DemoServer that records
 * requests and can be told to fail. A second service built on the same store stands for the next
 * start of the shell, so what it knows beforehand comes from the records "global-config-doc" and
 * "global-config-etag". Outcomes are read from the service's getters, the recorded requests, the
 * stored records and the log.
 */
#include "app/store/global_state_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"
#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "support/log_lines.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"
#include "tools/demo_platform/demo_server.h"

using namespace lumbra;
using async::runUntilDone;
using demo::Availability;
using demo::CannedResponse;
using demo::DemoServer;

namespace {

constexpr const char* kNoConfig = "No config available. Check your internet connection.";
// The inner quotes belong to the value, since an HTTP entity tag is a quoted string. The header
// and the stored records are compared with it as a whole.
constexpr const char* kTag = "\"tag-1\"";

// The bundle id goes into three places, so "main" gives the id main, the local path
// static-sdk-assets/main and the remote path main.zip. Tests read the id back to tell which
// document won. It is pasted in without JSON escaping, so it must hold no quote or backslash.
std::string document(const std::string& bundleId) {
  return R"({"id": "tenant", "base_api_urls": ["https://api.example"], "all_webapp_sdks": [)"
         R"({"id": ")" +
         bundleId + R"(", "local_path": "static-sdk-assets/)" + bundleId +
         R"(", "remote_cdn_url": "https://cdn.example/", "remote_path": ")" + bundleId + R"(.zip"}]})";
}

// The query of a recorded request as (name, value) pairs, decoded.
QueryParams queryOf(const demo::RecordedRequest& request) {
  QueryParams params;
  GUriParamsIter iter;
  // A length of -1 means the query ends at its NUL. Order and repeated names survive into the
  // result, which the tests compare position by position.
  g_uri_params_iter_init(&iter, request.query.c_str(), -1, "&", G_URI_PARAMS_NONE);
  char* name = nullptr;
  char* value = nullptr;
  // GLib hands over a newly allocated name and value at each step, hence the two g_free calls.
  // With no error pointer, a malformed pair just ends the loop and shows up as missing parameters.
  while (g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
    params.emplace_back(name, value);
    g_free(name);
    g_free(value);
  }
  return params;
}

class GlobalStateTest : public ::testing::Test {
 protected:
  // The store encrypts its records, so the crypto service has to be ready before any test saves or
  // reads one.
  static void SetUpTestSuite() { runUntilDone(lumbra::testing::services().crypto.init()); }

  void SetUp() override {
    // The old files go before init(), which creates the area directories. Wiping after it would
    // leave the store without them.
    fs::remove_all(appSupportDir());
    runUntilDone(store.init());
    // Restarted for each test, because some tests count log lines and would otherwise see those of
    // the test before.
    lumbra::testing::startFreshLog();
    server.start();
    server.setConfigDocument(document("main"), kTag);
  }

  // A service asking `mirrors` (default: the demo server), with project "p1".
  std::unique_ptr<GlobalStateService> service(std::vector<std::string> mirrors = {}) {
    // An empty list is replaced here, so this helper cannot build a service that has no mirrors at
    // all.
    if (mirrors.empty()) mirrors = {server.configUrl()};
    return std::make_unique<GlobalStateService>(
        store, GlobalStateOptions{.mirrorUrls = std::move(mirrors), .projectId = [] { return std::string("p1"); }});
  }

  // Runs one init (one start of the shell) and gives the service.
  std::unique_ptr<GlobalStateService> start(std::vector<std::string> mirrors = {}) {
    auto s = service(std::move(mirrors));
    // Blocks until init() is over, so callers can check the outcome at once. A failed init returns
    // normally too and is seen in status() and errorText().
    runUntilDone(s->init());
    return s;
  }

  std::optional<Json> record(const char* path) { return runUntilDone(store.readJson(StorageArea::Global, path)); }
  // Only the standard document path is counted. Requests to canned paths such as "/a/doc" on the
  // same server do not appear here.
  std::vector<demo::RecordedRequest> configRequests() { return server.requestsTo(demo::kConfigDocPath); }

  LocalStorageService store{lumbra::testing::crypto()};
  DemoServer server{lumbra::testing::testIdentity()};
};

TEST_F(GlobalStateTest, FirstStartOnlineFetchesWithoutTagAndCachesBoth) {
  auto s = start();
  EXPECT_EQ(s->status().get(), ConfigStatus::Running);
  EXPECT_FALSE(s->errorText());
  ASSERT_TRUE(s->config().get());
  ASSERT_EQ(s->config().get()->sdks.size(), 1u);
  EXPECT_EQ(s->config().get()->sdks[0].id, "main");
  EXPECT_EQ(s->etag(), kTag);

  auto requests = configRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Nothing is cached yet, so a tag must not be sent: a 304 would leave the service with no
  // document to use.
  EXPECT_FALSE(requests[0].hasHeader("If-None-Match"));

  // The tag is kept twice: alone in its own raw record, and beside the document, whose parsed body
  // sits under "data".
  EXPECT_EQ(record("global-config-etag"), Json({{"etag", kTag}}));
  auto doc = record("global-config-doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["etag"], kTag);
  EXPECT_EQ((*doc)["data"], Json::parse(document("main")));
}

TEST_F(GlobalStateTest, RequestCarriesTheInstallationParameters) {
  auto s = start();
  auto requests = configRequests();
  ASSERT_EQ(requests.size(), 1u);
  auto query = queryOf(requests[0]);
  std::vector<std::string> names;
  for (const auto& [name, value] : query) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"bundleId", "appVersion", "buildNumber", "projectId", "platform", "osVersion"}));
  EXPECT_EQ(query[0].second, build::kAppId);
  EXPECT_EQ(query[1].second, build::kAppVersion);
  EXPECT_EQ(query[2].second, build::kBuildNumber);
  EXPECT_EQ(query[3].second, "p1");
  EXPECT_EQ(query[4].second, "linux");
  // The value depends on the machine that runs the test, so only its presence can be checked.
  EXPECT_FALSE(query[5].second.empty());
  // Equal to the sent query only because this mirror URL has no query of its own to merge with.
  EXPECT_EQ(runUntilDone(s->appParams()), query);
}

TEST_F(GlobalStateTest, AbsentProjectIdIsLeftOut) {
  GlobalStateService s(store,
                       {.mirrorUrls = {server.configUrl()}, .projectId = [] { return std::optional<std::string>(); }});
  auto params = runUntilDone(s.appParams());
  for (const auto& [name, value] : params) EXPECT_NE(name, "projectId");
  // The usual six parameters less projectId. An absent id drops the name too, and does not send an
  // empty value.
  EXPECT_EQ(params.size(), 5u);
}

TEST_F(GlobalStateTest, SecondStartRevalidatesWithTheTag) {
  start();
  // Forgets the first start's request, so the count of one below belongs to the second start
  // alone. The log is not cleared, which is why two GET lines are expected there.
  server.clearRequests();

  auto second = start();
  auto requests = configRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("If-None-Match"), kTag);
  EXPECT_EQ(second->status().get(), ConfigStatus::Running);
  ASSERT_TRUE(second->config().get());
  EXPECT_EQ(second->config().get()->sdks[0].id, "main");  // from the cache, after a 304
  auto gets = lumbra::testing::loggedLinesStartingWith("App [DBG] GlobalStateService: GET ");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_TRUE(gets[0].ends_with(" \u2192 200")) << gets[0];
  EXPECT_TRUE(gets[1].ends_with(" \u2192 304")) << gets[1];

  // With the server now at "tag-2", the cached "tag-1" no longer matches, so the third start gets
  // a full 200 answer and both document and tag are replaced.
  server.setConfigDocument(document("next"), "\"tag-2\"");
  auto third = start();
  EXPECT_EQ(third->config().get()->sdks[0].id, "next");
  EXPECT_EQ(third->etag(), "\"tag-2\"");
  EXPECT_EQ(record("global-config-etag"), Json({{"etag", "\"tag-2\""}}));
}

TEST_F(GlobalStateTest, CachedConfigIsAvailableBeforeAnyNetworkAnswer) {
  start();
  auto s = service();
  bool sawCachedConfigWhileLoading = false;
  s->config().listen([&](const std::optional<GlobalConfig>& config) {
    // The one recorded request is from the first start, as the server's list was not cleared. Once
    // the second service had asked, the count would be 2, so a count of 1 while still Loading
    // proves the value came from the cache.
    if (config && s->status().get() == ConfigStatus::Loading && configRequests().size() == 1)
      sawCachedConfigWhileLoading = true;
  });
  runUntilDone(s->init());
  EXPECT_TRUE(sawCachedConfigWhileLoading);
}

TEST_F(GlobalStateTest, AnswerWithoutTagReplacesTheDocumentButKeepsTheTag) {
  start();
  // No tag goes out with this answer. The second start still sends "tag-1", but the server has
  // nothing to match it with and gives the whole document.
  server.setConfigDocument(document("untagged"), std::nullopt);

  auto s = start();
  EXPECT_EQ(s->config().get()->sdks[0].id, "untagged");
  EXPECT_EQ(s->etag(), kTag);
  EXPECT_EQ(record("global-config-etag"), Json({{"etag", kTag}}));
  auto doc = record("global-config-doc");
  ASSERT_TRUE(doc);
  // Saving without a tag drops the one in the document record, while the separate tag record keeps
  // "tag-1". The two records may therefore differ, and etag() follows the separate one.
  EXPECT_FALSE(doc->contains("etag"));
  EXPECT_EQ((*doc)["data"]["all_webapp_sdks"][0]["id"], "untagged");
}

TEST_F(GlobalStateTest, TagWithoutDocumentAndA304GivesTheError) {
  // Plants the tag alone, as if the document record had been lost. The server's document has the
  // same tag, so it answers 304 with nothing to fall back on.
  runUntilDone(store.writeJson(StorageArea::Global, "global-config-etag", Json({{"etag", kTag}})));
  auto s = start();
  // Exactly one request: the service does not ask again without the tag after such a 304.
  ASSERT_EQ(configRequests().size(), 1u);
  EXPECT_EQ(configRequests()[0].header("If-None-Match"), kTag);
  EXPECT_EQ(s->status().get(), ConfigStatus::Error);
  EXPECT_EQ(s->errorText(), kNoConfig);
  EXPECT_FALSE(s->config().get());
}

// Mirror A answers with the case's body; mirror B is the demo server's document.
TEST_F(GlobalStateTest, UnusableAnswerMovesOnToTheNextMirror) {
  const std::string mirrorA = server.baseUrl() + "/a/doc";
  // A usable body, also sent with the 500 and 404 cases to show that a good body does not rescue a
  // bad status.
  const std::string goodFromA = R"({"all_webapp_sdks": [{"id": "from-a"}]})";
  // An expected id of "main" means A was passed over and B used. In the last case A's body is
  // valid JSON, but its bundle list is an object, so it is the shape check that refuses it.
  const struct {
    const char* name;
    CannedResponse answer;
    const char* expectedId;
  } cases[] = {
      {"array", {200, "[{\"id\": 1}]", {}}, "main"},
      {"leading white space", {200, " \n\t " + goodFromA + "\n", {}}, "from-a"},
      {"plain text", {200, "<html>maintenance</html>", {}}, "main"},
      {"broken json", {200, "{\"all_webapp_sdks\": [", {}}, "main"},
      {"empty body", {200, "", {}}, "main"},
      {"server error", {500, goodFromA, {}}, "main"},
      {"not found", {404, goodFromA, {}}, "main"},
      {"no content", {204, "", {}}, "main"},
      {"document of the wrong shape", {200, R"({"all_webapp_sdks": {"id": "x"}})", {{"ETag", "\"bad\""}}}, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the document and tag cached by the case before would be offered again and
    // could hide what this case does. The directory is put back by hand because init() ran only
    // once, in SetUp.
    fs::remove_all(store.areaDir(StorageArea::Global));
    fs::create_directories(store.areaDir(StorageArea::Global));
    server.clearRequests();
    server.setResponse("/a/doc", c.answer);

    auto s = start({mirrorA, server.configUrl()});
    EXPECT_EQ(s->status().get(), ConfigStatus::Running);
    ASSERT_TRUE(s->config().get());
    EXPECT_EQ(s->config().get()->sdks.at(0).id, c.expectedId);
    bool usedA = std::string(c.expectedId) == "from-a";
    // Mirrors are asked one after another and the first usable answer ends the search, so B gets
    // no request when A was good.
    EXPECT_EQ(configRequests().size(), usedA ? 0u : 1u);
    // Whatever was cached is the document that was used.
    auto doc = record("global-config-doc");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["data"]["all_webapp_sdks"][0]["id"], c.expectedId);
  }
}

TEST_F(GlobalStateTest, MirrorKeepsItsOwnQueryAndSameNameIsReplaced) {
  start({server.configUrl() + "?platform=web&channel=beta"});
  auto requests = configRequests();
  ASSERT_EQ(requests.size(), 1u);
  auto query = queryOf(requests[0]);
  ASSERT_GE(query.size(), 3u);
  // The mirror's platform=web is overwritten where it stands, not appended a second time. The
  // mirror's two names plus the five other parameters make the seven checked at the end.
  EXPECT_EQ(query[0], (std::pair<std::string, std::string>{"platform", "linux"}));
  EXPECT_EQ(query[1], (std::pair<std::string, std::string>{"channel", "beta"}));
  EXPECT_EQ(query[2].first, "bundleId");
  EXPECT_EQ(query.size(), 7u);
}

TEST_F(GlobalStateTest, EmptyBundleListIsAConfigurationWithoutBundles) {
  server.setConfigDocument(R"({"all_webapp_sdks": []})", "\"empty\"");
  auto s = start();
  EXPECT_EQ(s->status().get(), ConfigStatus::Running);
  // A present configuration with no bundles is not the same as none: the optional is set, its list
  // is empty, and the status is Running, not Error.
  ASSERT_TRUE(s->config().get());
  EXPECT_TRUE(s->config().get()->sdks.empty());
}

TEST_F(GlobalStateTest, AllMirrorsFailingWithoutCacheIsTheError) {
  DemoServer second{lumbra::testing::testIdentity()};
  second.start();
  second.setAvailability(Availability::Unavailable);
  server.setAvailability(Availability::Refusing);

  auto s = start({server.configUrl(), second.configUrl(), "https://localhost:1/doc"});
  EXPECT_EQ(s->status().get(), ConfigStatus::Error);
  EXPECT_EQ(s->errorText(), kNoConfig);
  EXPECT_FALSE(s->config().get());
  // Shows that the search went on past the first mirror, and that the 503 one was asked once
  // without a retry.
  EXPECT_EQ(second.requestsTo(demo::kConfigDocPath).size(), 1u);
}

TEST_F(GlobalStateTest, AllMirrorsFailingWithCacheRunsFromTheCache) {
  start();
  server.setAvailability(Availability::Refusing);
  auto s = start();
  EXPECT_EQ(s->status().get(), ConfigStatus::Running);
  // Failing mirrors are no error for the caller as long as a cached document could be used.
  EXPECT_FALSE(s->errorText());
  ASSERT_TRUE(s->config().get());
  EXPECT_EQ(s->config().get()->sdks[0].id, "main");

  server.setAvailability(Availability::Online);
  runUntilDone(s->init());
  EXPECT_EQ(s->status().get(), ConfigStatus::Running);
}

TEST_F(GlobalStateTest, UnparsableCacheFailsInitUnlessAConfigIsPresent) {
  server.setAvailability(Availability::Refusing);
  // The record itself is sound and decrypts, but a number as "id" is refused when the document is
  // turned into a configuration.
  runUntilDone(store.save(StorageArea::Global, "global-config-doc", Json::parse(R"({"id": 42})"), std::nullopt));
  auto s = start();
  EXPECT_EQ(s->status().get(), ConfigStatus::Error);
  ASSERT_TRUE(s->errorText());
  EXPECT_EQ(*s->errorText(), "Invalid global config: \"id\" must be a string or null");
  // A failed mirror logs its own "Failed from" line. Its absence here shows that init stopped at
  // the bad cache before any mirror was asked.
  EXPECT_EQ(lumbra::testing::loggedLinesStartingWith("App [ERR]"),
            std::vector<std::string>{"App [ERR] GlobalStateService: Init: " + *s->errorText()});
  EXPECT_FALSE(s->config().get());

  // A service that already holds a configuration keeps running on it.
  fs::remove(store.recordPath(StorageArea::Global, "global-config-doc"));
  server.setAvailability(Availability::Online);
  runUntilDone(s->init());
  ASSERT_EQ(s->status().get(), ConfigStatus::Running);
  // The same bad record and the same refusing server as at the start. What differs is that the
  // service now holds "main", which it keeps, with no error text.
  runUntilDone(store.save(StorageArea::Global, "global-config-doc", Json::parse(R"({"id": 42})"), std::nullopt));
  server.setAvailability(Availability::Refusing);
  runUntilDone(s->init());
  EXPECT_EQ(s->status().get(), ConfigStatus::Running);
  EXPECT_FALSE(s->errorText());
  EXPECT_EQ(s->config().get()->sdks[0].id, "main");
}

TEST_F(GlobalStateTest, StatusLeavesLoadingOncePerInitAndNotifiesOnlyOnChange) {
  auto s = service();
  std::vector<ConfigStatus> seen;
  // Each configuration change notes how many status changes came before it. The expected {0} means
  // one change in two inits, published before the first Running.
  std::vector<std::size_t> configChanges;
  s->status().listen([&](ConfigStatus status) { seen.push_back(status); });
  s->config().listen([&](const std::optional<GlobalConfig>&) { configChanges.push_back(seen.size()); });
  EXPECT_EQ(s->status().get(), ConfigStatus::Loading);

  runUntilDone(s->init());
  EXPECT_EQ(seen, (std::vector<ConfigStatus>{ConfigStatus::Running}));  // Loading was already the value
  runUntilDone(s->init());  // 304: same configuration, no config notification
  EXPECT_EQ(seen, (std::vector<ConfigStatus>{ConfigStatus::Running, ConfigStatus::Loading, ConfigStatus::Running}));
  EXPECT_EQ(configChanges, (std::vector<std::size_t>{0}));
}

TEST_F(GlobalStateTest, StoreNotReadyIsAnInitFailureNotAnException) {
  LocalStorageService notReady{lumbra::testing::crypto()};
  // The store's own exception is caught inside init() and its text becomes errorText(), so the
  // caller needs no try block.
  auto s = std::make_unique<GlobalStateService>(notReady, GlobalStateOptions{.mirrorUrls = {server.configUrl()}});
  runUntilDone(s->init());
  EXPECT_EQ(s->status().get(), ConfigStatus::Error);
  EXPECT_EQ(s->errorText(), "LocalStorageService not initialized. Call LocalStorageService.instance.init() first.");
}

// Each mirror's outcome in the log, in order, under "App".
TEST_F(GlobalStateTest, LogsEveryRequestAndEveryFailureOfAMirror) {
  DemoServer unavailable{lumbra::testing::testIdentity()};
  unavailable.start();
  unavailable.setAvailability(Availability::Unavailable);
  server.setResponse("/a/doc", CannedResponse{200, "{broken", {}});
  server.setResponse("/b/doc", CannedResponse{200, R"({"id": 1})", {}});
  // The usable mirror comes last, so each of the five before it has to be tried and leave its
  // trace in the log.
  const std::vector<std::string> mirrors = {server.baseUrl() + "/a/doc",
                                            server.baseUrl() + "/b/doc",
                                            unavailable.configUrl(),
                                            "https://localhost:1/doc",
                                            "not a url",
                                            server.configUrl()};
  auto s = start(mirrors);
  auto params = runUntilDone(s->appParams());
  // Rebuilds the URL as the service logs it. It is not used for mirror 4, "not a url", to which no
  // parameters can be appended, so that one is logged as it was given.
  auto url = [&](std::size_t i) { return withQueryParams(mirrors[i], params); };

  const std::vector<std::string> expectedStarts = {
      "App [DBG] GlobalStateService: GET " + url(0) + " \u2192 200",
      "App [ERR] GlobalStateService: JSON parse: ",
      "App [DBG] GlobalStateService: GET " + url(1) + " \u2192 200",
      "App [ERR] GlobalStateService: Error from " + url(1) + ": Invalid global config: \"id\" must be a string or null",
      "App [ERR] GlobalStateService: Failed from " + url(2) + " [badResponse] status=503 error=null msg=",
      "App [ERR] GlobalStateService: Failed from " + url(3) + " [connectionError] status=null error=",
      "App [ERR] GlobalStateService: append app params to not a url: ",
      "App [ERR] GlobalStateService: Failed from not a url [unknown] status=null error=null msg=",
      "App [DBG] GlobalStateService: GET " + url(5) + " \u2192 200",
  };
  auto lines = lumbra::testing::loggedLinesStartingWith("App ");
  // Six mirrors give nine lines: two each for the broken JSON, the wrong shape and the bad URL,
  // and one each for the 503, the refused connection and the final success. A 503 gets no GET line
  // of its own.
  ASSERT_EQ(lines.size(), expectedStarts.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with(expectedStarts[i])) << lines[i] << "\n  expected to start with\n"
                                                         << expectedStarts[i];
  // The failure line ends with ": " and the failure's text.
  EXPECT_TRUE(lines[5].ends_with(": Could not connect to localhost: Connection refused")) << lines[5];
  EXPECT_EQ(s->config().get()->sdks[0].id, "main");
}

}  // namespace
