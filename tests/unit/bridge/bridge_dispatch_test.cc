#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/bridge/bridge_message.h"
#include "app/entry/action_registry.h"
#include "support/fake_bridge_page.h"
#include "support/log_lines.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using lumbra::testing::FakeBridgePage;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kOwnFrame = "https://localhost:4443/sdk/demo/index.html";

struct Recorder {
  int ready = 0;
  std::vector<Json> navigations;
  std::vector<std::optional<std::string>> closes;
  std::vector<std::string> errors;
};

struct Fixture {
  std::shared_ptr<FakeBridgePage> page = std::make_shared<FakeBridgePage>();
  Recorder rec;
  std::shared_ptr<BridgeHandler> handler = BridgeHandler::create(
      page,
      BridgeCallbacks{[this] { ++rec.ready; }, [this](const Json& n) { rec.navigations.push_back(n); },
                      [this](std::optional<std::string> r) { rec.closes.push_back(r); },
                      [this](const std::string& t) { rec.errors.push_back(t); }},
      buildActionTable(lumbra::testing::services()));

  Json call(Json first, std::string frame = kOwnFrame) {
    return async::runUntilDone(
        handler->dispatch(Json::array({std::move(first)}), BridgeCaller::documentAt(std::move(frame))));
  }
};

TEST(BridgeMessage, ParsesFieldsAndRejectsWrongTypes) {
  auto m = BridgeMessage::parse(Json::parse(R"({"action":"SAVE","namespace":"projects","projectId":"p",
      "key":"k","payload":{"a":1},"headers":{"x":"y"},"requestId":null})"));
  EXPECT_EQ(m.action, "SAVE");
  EXPECT_EQ(*m.ns, "projects");
  EXPECT_FALSE(m.requestId);
  EXPECT_EQ(
      m.toJson().dump(),
      R"({"action":"SAVE","namespace":"projects","projectId":"p","key":"k","payload":{"a":1},"headers":{"x":"y"}})");
  EXPECT_EQ(BridgeMessage::parse(Json::object()).action, "");
  EXPECT_EQ(BridgeMessage::parse(Json::object()).toJson().dump(), R"({"action":""})");

  for (const char* bad : {R"({"action":5})", R"({"key":true})", R"({"headers":{"a":1}})", R"({"headers":[]})"})
    EXPECT_THROW(BridgeMessage::parse(Json::parse(bad)), BridgeParseError) << bad;
}

TEST(BridgeDispatch, ObjectAndStringFormsBehaveAlike) {
  Fixture f;
  EXPECT_TRUE(f.call(Json{{"action", "READY"}}).is_null());
  EXPECT_TRUE(f.call(Json(R"({"action":"READY"})")).is_null());
  EXPECT_EQ(f.rec.ready, 2);

  // JSON null as text and non-object arguments answer nothing.
  EXPECT_TRUE(f.call(Json("null")).is_null());
  EXPECT_TRUE(f.call(Json(42)).is_null());
  EXPECT_TRUE(async::runUntilDone(f.handler->dispatch(Json::array(), BridgeCaller::documentAt(kOwnFrame))).is_null());
  EXPECT_EQ(f.rec.ready, 2);

  // Text that is not a JSON object rejects the call.
  for (const char* bad : {"{not json", "[1,2]", "7"}) EXPECT_THROW(f.call(Json(bad)), BridgeParseError) << bad;
}

TEST(BridgeDispatch, ForeignOriginsDoNothing) {
  Fixture f;
  for (const char* frame : {"https://localhost:4444/x", "http://localhost:4443/x", "https://127.0.0.1.evil.example/",
                            "https://localhost.attacker.example:4443/", "https://localhost:4443@evil.example/",
                            "about:blank", "", "file:///etc/passwd"}) {
    EXPECT_TRUE(f.call(Json{{"action", "READY"}}, frame).is_null());
  }
  EXPECT_EQ(f.rec.ready, 0);
  // The content's own address in a document of an opaque or another origin.
  for (const char* origin : {"null", "", "https://localhost:4444"}) {
    Json answer = async::runUntilDone(
        f.handler->dispatch(Json::array({Json{{"action", "READY"}}}), BridgeCaller{kOwnFrame, origin}));
    EXPECT_TRUE(answer.is_null()) << origin;
  }
  EXPECT_EQ(f.rec.ready, 0);
  f.page->setOrigin(std::nullopt);
  f.call(Json{{"action", "READY"}});
  EXPECT_EQ(f.rec.ready, 0);
}

TEST(BridgeDispatch, LifecycleMessagesReachTheirCallbacks) {
  Fixture f;
  f.call(Json{{"action", "NAVIGATE"}, {"payload", "/courses"}});
  f.call(Json{{"action", "NAVIGATE"}, {"payload", {{"sdkId", "b"}}}});
  ASSERT_EQ(f.rec.navigations.size(), 2u);
  EXPECT_EQ(f.rec.navigations[0], Json({{"route", "/courses"}}));
  EXPECT_EQ(f.rec.navigations[1], Json({{"sdkId", "b"}}));

  f.call(Json{{"action", "CLOSE"}, {"reason", "done"}});
  f.call(Json{{"action", "CLOSE"}, {"payload", {{"reason", "inner"}}}});
  f.call(Json{{"action", "CLOSE"}});
  ASSERT_EQ(f.rec.closes.size(), 3u);
  EXPECT_EQ(f.rec.closes[0], "done");
  EXPECT_EQ(f.rec.closes[1], "inner");
  EXPECT_FALSE(f.rec.closes[2]);

  f.call(Json{{"action", "ERROR"}});
  f.call(Json{{"action", "ERROR"}, {"payload", {{"error", "boom"}}}});
  EXPECT_EQ(f.rec.errors, (std::vector<std::string>{"Unknown error", "boom"}));

  // An unknown action and a malformed lifecycle message answer nothing and do nothing.
  EXPECT_TRUE(f.call(Json{{"action", "NOT_A_THING"}}).is_null());
  EXPECT_TRUE(f.call(Json{{"action", "CLOSE"}, {"reason", 5}}).is_null());
  EXPECT_EQ(f.rec.closes.size(), 3u);
}

TEST(BridgeDispatch, AnActionThatIsNotAStringRejectsTheCall) {
  Fixture f;
  lumbra::testing::LogCapture log;
  for (Json action : {Json(5), Json(true), Json::array({"READY"}), Json{{"name", "READY"}}})
    EXPECT_THROW(f.call(Json{{"action", action}}), BridgeParseError) << action;
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Error processing message"))));
  // Absent and null are the empty action: the lifecycle path, answered with nothing.
  EXPECT_TRUE(f.call(Json{{"action", nullptr}}).is_null());
  EXPECT_TRUE(f.call(Json::object()).is_null());
  EXPECT_THAT(log.lines(), Contains("BridgeProto [WRN] Unknown action: "));
}

TEST(BridgeDispatch, ANavigationWithAWrongTypeIsAFailureOfTheLifecyclePath) {
  Fixture f;
  f.handler = BridgeHandler::create(
      f.page,
      BridgeCallbacks{nullptr, [](const Json& n) { throw std::invalid_argument("\"route\" must be a string or null"); },
                      nullptr, nullptr},
      buildActionTable(lumbra::testing::services()));
  lumbra::testing::LogCapture log;
  EXPECT_TRUE(f.call(Json{{"action", "NAVIGATE"}, {"payload", {{"route", 5}, {"sdkId", "b"}}}}).is_null());
  EXPECT_THAT(log.lines(), Contains("BridgeProto [ERR] Error processing message: \"route\" must be a string or null"));
}

TEST(BridgeDispatch, RejectsHugeAndDeeplyNestedMessages) {
  Fixture f;
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_THROW(f.call(Json("{\"action\":\"READY\",\"payload\":" + deep + "}")), BridgeParseError);
  Json nested = Json::array();
  for (int i = 0; i < 100; ++i) nested = Json::array({nested});
  EXPECT_THROW(f.call(Json{{"action", "READY"}, {"payload", nested}}), BridgeParseError);
  EXPECT_THROW(f.call(Json(std::string(kMaxBridgeMessageBytes + 1, ' '))), BridgeParseError);
  EXPECT_EQ(f.rec.ready, 0);
}

TEST(BridgeEvents, ScriptDeliversToReceiverOrPostsMessage) {
  Json event{{"action", "APP_LINK_RECEIVED"}, {"payload", {{"url", "lumbra://x"}}}};
  const std::string json = event.dump();
  EXPECT_EQ(BridgeHandler::eventScript(event), "if (window.SdkReceiveMessage) {\nwindow.SdkReceiveMessage(" + json +
                                                   ");\n} else {\nwindow.postMessage(" + json + ", '*');\n}");
  Fixture f;
  f.handler->sendToPage(event);
  ASSERT_EQ(f.page->scripts.size(), 1u);
  EXPECT_NE(f.page->scripts[0].find("window.postMessage("), std::string::npos);
}

}  // namespace
