/*
 * Exercises the storage actions by sending messages through a real handler with the full action
 * table, on top of the shared test services. A message names its record either by "path" or by
 * namespace, project id and key; the first test checks that resolution alone, without a handler.
 * The others save records and read, list or delete them again, so each relies on the saves it
 * makes itself. Both the crypto and the storage service are initialised before a message is sent.
 */
#include "app/actions/storage_actions.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/entry/action_registry.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"
#include "support/fake_bridge_page.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";

// Brings up the services before each test and offers call(), which sends one message and waits for
// its answer.
class StorageActions : public ::testing::Test {
 protected:
  void SetUp() override {
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(lumbra::testing::services().storage.init());
  }
  Json call(Json message) {
    return async::runUntilDone(handler->dispatch(Json::array({std::move(message)}), BridgeCaller::documentAt(kFrame)));
  }
  std::shared_ptr<lumbra::testing::FakeBridgePage> page = std::make_shared<lumbra::testing::FakeBridgePage>();
  std::shared_ptr<BridgeHandler> handler =
      BridgeHandler::create(page, {}, buildActionTable(lumbra::testing::services()));
};

// A path that is not empty decides alone: if it names no known area, a valid namespace beside it
// is not tried. An empty path counts as absent. For projects the id is put in front of the key, so
// "p" and "k" give "p/k". Area names are case-sensitive, and an area without a key resolves to
// nothing.
TEST(StorageAddressResolution, FollowsPathThenNamespaceRules) {
  struct Case {
    const char* message;
    std::optional<StorageAddress> expected;
  };
  const Case cases[] = {
      {R"({"path":"projects/p1/k"})", StorageAddress{StorageArea::Projects, "p1/k"}},
      {R"({"path":"__global/download_root"})", StorageAddress{StorageArea::Global, "download_root"}},
      {R"({"path":"__global"})", std::nullopt},
      {R"({"path":"__global/"})", std::nullopt},
      {R"({"path":"nowhere/k"})", std::nullopt},
      {R"({"path":"nowhere/k","namespace":"__global","key":"k"})", std::nullopt},
      {R"({"path":"","namespace":"__global","key":"k"})", StorageAddress{StorageArea::Global, "k"}},
      {R"({"namespace":"projects","projectId":"p","key":"k"})", StorageAddress{StorageArea::Projects, "p/k"}},
      {R"({"namespace":"projects","key":"k"})", std::nullopt},
      {R"({"namespace":"downloaded-files","key":"a/b"})", StorageAddress{StorageArea::DownloadedFiles, "a/b"}},
      {R"({"namespace":"Projects","projectId":"p","key":"k"})", std::nullopt},
      {R"({"namespace":"__global"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  // The message text is the failure label, so a failing row can be found by its input.
  for (const auto& c : cases)
    EXPECT_EQ(resolveStorageAddress(BridgeMessage::parse(Json::parse(c.message))), c.expected) << c.message;
}

// Saving again keeps the creation time of the record and takes over the new etag.
TEST_F(StorageActions, SaveReadKeepsCreatedAtAndAddsEtag) {
  Json address{{"namespace", "projects"}, {"projectId", "p1"}, {"key", "lesson"}};
  Json save = address;
  save["action"] = "SAVE";
  save["payload"] = {{"done", true}};
  EXPECT_TRUE(call(save).is_null());

  Json read = address;
  read["action"] = "READ";
  Json first = call(read);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["data"], Json({{"done", true}}));
  // A first save stamps both times with the same value, and without an etag in the message the key
  // is left out.
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_FALSE(first.contains("etag"));

  save["etag"] = "v2";
  call(save);
  Json second = call(read);
  EXPECT_EQ(second["createdAt"], first["createdAt"]);
  EXPECT_EQ(second["etag"], "v2");

  // The same record through "path"; the projects namespace without a project id reads nothing.
  EXPECT_EQ(call(Json{{"action", "READ"}, {"path", "projects/p1/lesson"}})["data"], Json({{"done", true}}));
  EXPECT_TRUE(call(Json{{"action", "READ"}, {"namespace", "projects"}, {"key", "lesson"}}).is_null());
  EXPECT_TRUE(call(Json{{"action", "READ"}}).is_null());
}

TEST_F(StorageActions, BatchReadReadsTopLevelItemsOnly) {
  call(Json{{"action", "SAVE"}, {"path", "__global/one"}, {"payload", 1}});
  Json answer = call(Json::parse(R"({"action":"BATCH_READ","reads":[
      {"path":"__global/one"}, {"path":"__global/missing"}, 7, {"namespace":"__global","key":5}]})"));
  // There is one answer for each item, in the same position. A record that does not exist, an item
  // that is not an object and a key that is not a string each give null and do not spoil the rest.
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(answer[0]["data"], 1);
  EXPECT_TRUE(answer[1].is_null());
  EXPECT_TRUE(answer[2].is_null());
  EXPECT_TRUE(answer[3].is_null());

  // "reads" counts only at the top level of the message; inside the payload it is not seen, and
  // the answer is an empty list.
  EXPECT_EQ(call(Json::parse(R"({"action":"BATCH_READ","payload":{"reads":[{"path":"__global/one"}]}})")),
            Json::array());
  // A "reads" of the wrong type escapes the dispatch as an exception and gives no failure answer.
  EXPECT_THROW(call(Json::parse(R"({"action":"BATCH_READ","reads":{}})")), BridgeParseError);
}

TEST_F(StorageActions, ListShowsTopLevelRecordsAndDeleteIsQuiet) {
  for (const char* key : {"a", "b.c", "d/e"})
    call(Json{{"action", "SAVE"}, {"namespace", "projects"}, {"projectId", "lp"}, {"key", key}, {"payload", key}});
  Json names = call(Json{{"action", "LIST"}, {"namespace", "projects"}, {"projectId", "lp"}, {"key", ""}});
  // Sorted here so that the test does not depend on the order in which LIST returns the names.
  std::vector<std::string> sorted = names.get<std::vector<std::string>>();
  std::sort(sorted.begin(), sorted.end());
  // "b.c" is listed as "b_c", so a listed name need not equal the key it was saved under. "d/e"
  // lies one level deeper and is left out.
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b_c"}));
  EXPECT_EQ(call(Json{{"action", "LIST"}, {"path", "projects/nothing-here"}}), Json::array());
  EXPECT_EQ(call(Json{{"action", "LIST"}}), Json::array());

  EXPECT_TRUE(call(Json{{"action", "DELETE"}, {"path", "projects/lp/a"}}).is_null());
  // Deleting the same record again answers just as the first time did.
  EXPECT_TRUE(call(Json{{"action", "DELETE"}, {"path", "projects/lp/a"}}).is_null());
  EXPECT_TRUE(call(Json{{"action", "READ"}, {"path", "projects/lp/a"}}).is_null());
}

TEST_F(StorageActions, ClearProjectAnswers) {
  call(Json{{"action", "SAVE"}, {"path", "projects/gone/k"}, {"payload", 1}});
  // The payload is the bare project id, not an object. Clearing a project that was never stored
  // also succeeds.
  EXPECT_EQ(call(Json{{"action", "CLEAR_PROJECT"}, {"payload", "gone"}}), Json({{"success", true}}));
  EXPECT_TRUE(call(Json{{"action", "READ"}, {"path", "projects/gone/k"}}).is_null());
  EXPECT_EQ(call(Json{{"action", "CLEAR_PROJECT"}, {"payload", "never-stored"}}), Json({{"success", true}}));
  EXPECT_EQ(call(Json{{"action", "CLEAR_PROJECT"}, {"payload", ""}}),
            Json({{"success", false}, {"error", "Missing projectId"}}));
  EXPECT_EQ(call(Json{{"action", "CLEAR_PROJECT"}}), Json({{"success", false}, {"error", "Missing projectId"}}));
  Json wrongType = call(Json{{"action", "CLEAR_PROJECT"}, {"payload", 5}});
  // For a wrong type only the shape of the failure is fixed, not its wording.
  EXPECT_EQ(wrongType["success"], false);
  EXPECT_TRUE(wrongType["error"].is_string());
}

// Saving this one key changes the store's download directory at once, without another init.
TEST_F(StorageActions, SavingTheDownloadRootReloadsIt) {
  auto& store = lumbra::testing::services().storage;
  auto custom = fs::path(std::getenv("HOME")) / "media";
  call(Json{{"action", "SAVE"},
            {"namespace", "__global"},
            {"key", "download_root"},
            {"payload", {{"activePath", custom.string()}}}});
  EXPECT_EQ(store.downloadRootDir(), custom);
  // A null activePath goes back to the default, the downloaded-files area. The path form of the
  // address triggers the reload just as the namespace form does.
  call(Json{{"action", "SAVE"}, {"path", "__global/download_root"}, {"payload", {{"activePath", nullptr}}}});
  EXPECT_EQ(store.downloadRootDir(), store.areaDir(StorageArea::DownloadedFiles));
}

}  // namespace
