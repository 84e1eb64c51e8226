// Push messaging and local notifications through the dispatcher, with fake
// clients that deliver messages and taps.
#include "app/actions/notification_actions.h"

#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/device/push_messaging_service.h"
#include "support/fake_bridge_page.h"
#include "support/log_lines.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using lumbra::testing::FakeBridgePage;
using lumbra::testing::timesLogged;

namespace {

// Every call() in this file presents this address as the document that sent the message.
constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";

// In-memory push client. A test sets the answer fields first, sends an action and then reads the
// vectors to see what reached the client. The service owns the object; the fixture keeps only a
// raw pointer to it.
class FakePushClient : public PushMessagingClient {
 public:
  async::Task<std::vector<PushApp>> apps() override {
    // The flag clears itself, so one query reports no apps and the next shows the registry again.
    // That is how a test makes an app appear between the service's check and its attempt to create
    // one.
    if (hideAppsOnce) {
      hideAppsOnce = false;
      co_return std::vector<PushApp>{};
    }
    co_return registry;
  }
  async::Task<PushApp> initializeDefaultApp(Json options) override {
    // Recorded ahead of both throws, so the vector counts failed attempts as well as successful
    // ones.
    initialized.push_back(options);
    // A prepared failure wins over the duplicate check, whatever the registry holds.
    if (initFailure) throw *initFailure;
    if (!registry.empty()) throw PushClientError("duplicate-app", "duplicate-app: exists");
    registry.push_back({"[DEFAULT]", options.value("projectId", "")});
    co_return registry.back();
  }
  async::Task<std::string> requestPermission(PermissionRequest request) override {
    permissions.push_back(request);
    // The status is fixed, so a test that reads "provisional" in the answer knows it was passed
    // through from the client.
    co_return "provisional";
  }
  async::Task<std::optional<std::string>> token() override {
    if (tokenFailure) throw *tokenFailure;
    co_return std::optional<std::string>("tok-1");
  }
  async::Task<void> subscribeToTopic(std::string topic) override {
    // The sign in front lets one list hold both kinds of request in the order they came, for
    // example "+news" and then "-news".
    topics.push_back("+" + topic);
    co_return;
  }
  async::Task<void> unsubscribeFromTopic(std::string topic) override {
    topics.push_back("-" + topic);
    co_return;
  }
  async::Task<std::optional<PushMessage>> initialMessage() override { co_return initial; }
  // Listeners are only ever added. One registered for a handler that has since been destroyed is
  // still called by deliver(), so it must cope with that itself.
  void listen(PushStream stream, Listener listener) override { listeners.emplace_back(stream, std::move(listener)); }

  void deliver(PushStream stream, const PushMessage& message) {
    // Iterates over a copy, because a listener that called listen() during delivery would grow the
    // vector and invalidate the iterators.
    auto now = listeners;
    for (auto& [s, fn] : now)
      if (s == stream) fn(message);
  }

  std::vector<PushApp> registry;
  bool hideAppsOnce = false;  // another caller creates the app in between
  // While set, every attempt to create the app throws this; tokenFailure does the same for
  // token().
  std::optional<PushClientError> initFailure;
  std::optional<PushClientError> tokenFailure;
  std::vector<Json> initialized;
  std::vector<PermissionRequest> permissions;
  std::vector<std::string> topics;
  // Empty stands for no initial message, which the action answers as a null "message".
  std::optional<PushMessage> initial;
  std::vector<std::pair<PushStream, Listener>> listeners;
};

// Records what the notification service asks for and keeps the tap handler, so that a test can
// play the user's tap by calling onTap.
class FakeNotificationClient : public LocalNotificationClient {
 public:
  async::Task<void> initialize(std::string defaultIcon, TapHandler handler) override {
    icons.push_back(defaultIcon);
    // Each initialisation replaces the handler of the one before, so a tap reaches only the latest
    // caller.
    onTap = std::move(handler);
    co_return;
  }
  async::Task<void> show(LocalNotification n) override {
    shown.push_back(n);
    co_return;
  }
  std::vector<std::string> icons;
  // Unset until initialize() has run; a test has to send INIT_LOCAL_NOTIFICATIONS before it calls
  // this.
  TapHandler onTap;
  std::vector<LocalNotification> shown;
};

// A message with a value behind each of the eight keys of its record. It is built afresh with
// equal contents on each call, so tests can deliver one copy and compare with another.
PushMessage fullMessage() {
  PushMessage m;
  m.messageId = "m-1";
  m.from = "/topics/news";
  m.category = "lesson";
  m.collapseKey = "k";
  m.data = Json{{"course", "c7"}};
  m.notification =
      PushNotificationPart{"New lesson", "Chapter 2", PushNotificationPart::Android{"general", "https://img"}};
  // Too large for 32 bits, so the record has to carry the time in a wider type to give it back
  // unchanged.
  m.sentTimeMs = 1700000000123;
  m.ttlSeconds = 2419200;
  return m;
}

// Gives each test its own service, fake page and handler. Actions go in through call(); their
// effects are read from the two fakes and from the scripts the page received.
class NotificationActions : public ::testing::Test {
 protected:
  // The service on fake clients, and its actions.
  static std::unique_ptr<PushMessagingService> makeService(FakePushClient*& push,
                                                           FakeNotificationClient*& notifications) {
    auto p = std::make_unique<FakePushClient>();
    auto n = std::make_unique<FakeNotificationClient>();
    // The raw pointers are taken before the owners are moved into the service. They stay valid
    // only as long as the service lives.
    push = p.get();
    notifications = n.get();
    return std::make_unique<PushMessagingService>(std::move(p), std::move(n));
  }
  // Builds a new table on each call, always around the fixture's one service. Two handlers made
  // from two tables therefore share the same fake clients.
  std::shared_ptr<const ActionTable> notificationActions() {
    ActionTableBuilder builder;
    registerNotificationActions(builder, {*service});
    return builder.build();
  }

  // Sends one message the way a page would, as a one-element argument list, and runs the loop
  // until the answer is there.
  Json call(const std::shared_ptr<BridgeHandler>& h, const char* action, Json payload = nullptr) {
    Json message{{"action", action}};
    // A null payload leaves the key out altogether, so call("X") tests an absent payload and not
    // an explicit null.
    if (!payload.is_null()) message["payload"] = std::move(payload);
    return async::runUntilDone(h->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame)));
  }
  Json call(const char* action, Json payload = nullptr) { return call(handler, action, std::move(payload)); }
  static Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }
  // Builds the expected script with the handler's own eventScript, so comparisons depend on the
  // event name and payload and not on the wording of the script.
  static std::string event(const char* name, Json payload) {
    return BridgeHandler::eventScript(Json{{"action", name}, {"payload", std::move(payload)}});
  }

  // The order of these members matters. makeService() writes to both pointers, so they must be
  // initialised before service, or their null initialisers would run later and wipe the result.
  // The handler comes last because its action table needs the service.
  FakePushClient* push = nullptr;
  FakeNotificationClient* notifications = nullptr;
  std::unique_ptr<PushMessagingService> service = makeService(push, notifications);
  std::shared_ptr<FakeBridgePage> page = std::make_shared<FakeBridgePage>();
  std::shared_ptr<BridgeHandler> handler = BridgeHandler::create(page, {}, notificationActions());
};

// The smallest payload that INIT_FIREBASE_APP accepts; tests copy it and change one key at a time.
const Json kFirebase = {{"apiKey", "k"}, {"appId", "1:2:web:3"}, {"messagingSenderId", "2"}, {"projectId", "p1"}};

// A missing key, an empty one and an absent payload share one error text that lists all four keys.
// A value of the wrong type gets its own text, which names the key.
TEST_F(NotificationActions, InitFirebaseAppNeedsTheFourKeys) {
  const std::string text = "Payload must include apiKey, appId, messagingSenderId, projectId";
  for (const char* key : {"apiKey", "appId", "messagingSenderId", "projectId"}) {
    Json missing = kFirebase;
    missing.erase(key);
    EXPECT_EQ(call("INIT_FIREBASE_APP", missing), failure(text)) << key;
    Json empty = kFirebase;
    empty[key] = "";
    EXPECT_EQ(call("INIT_FIREBASE_APP", empty), failure(text)) << key;
  }
  EXPECT_EQ(call("INIT_FIREBASE_APP"), failure(text));
  Json wrongType = kFirebase;
  wrongType["apiKey"] = 5;
  EXPECT_EQ(call("INIT_FIREBASE_APP", wrongType), failure("\"apiKey\" must be a string"));
  // None of the rejected payloads got as far as the client, which records even attempts that fail.
  EXPECT_TRUE(push->initialized.empty());
}

// The second request answers with the app that already exists, even though it names another
// project.
TEST_F(NotificationActions, InitFirebaseAppTwiceReusesTheDefaultApp) {
  const std::string created = "PushNotif [INF] Firebase initialized (name=[DEFAULT], projectId=p1)";
  const std::string reused =
      "PushNotif [INF] Firebase already initialized — reusing default app (name=[DEFAULT], projectId=p1)";
  // Log lines are counted as a difference, so the same lines written earlier in the run do not
  // disturb the result.
  int createdBefore = timesLogged(created), reusedBefore = timesLogged(reused);

  Json withOptional = kFirebase;
  withOptional["storageBucket"] = "b";
  // An optional key with a null value is dropped before the client sees the options:
  // expectedOptions below has storageBucket but no measurementId.
  withOptional["measurementId"] = nullptr;
  Json ok{{"success", true}, {"name", "[DEFAULT]"}};
  EXPECT_EQ(call("INIT_FIREBASE_APP", withOptional), ok);
  Json other = kFirebase;
  // The project id "p2" has no effect; the reuse line logged for this call still says
  // projectId=p1.
  other["projectId"] = "p2";
  EXPECT_EQ(call("INIT_FIREBASE_APP", other), ok);

  ASSERT_EQ(push->initialized.size(), 1u);
  Json expectedOptions = kFirebase;
  expectedOptions["storageBucket"] = "b";
  EXPECT_EQ(push->initialized[0], expectedOptions);
  EXPECT_EQ(timesLogged(created), createdBefore + 1);
  EXPECT_EQ(timesLogged(reused), reusedBefore + 1);
}

// The first look at the registry finds nothing, so creation is tried and fails with
// "duplicate-app". That one code is turned into a success with the existing app.
TEST_F(NotificationActions, InitFirebaseAppRacingAnotherCreationReusesIt) {
  push->registry.push_back({"[DEFAULT]", "p1"});
  push->hideAppsOnce = true;
  const std::string line = "PushNotif [INF] Firebase duplicate-app — reusing default (name=[DEFAULT])";
  int before = timesLogged(line);
  EXPECT_EQ(call("INIT_FIREBASE_APP", kFirebase), Json({{"success", true}, {"name", "[DEFAULT]"}}));
  EXPECT_EQ(timesLogged(line), before + 1);

  // With an empty registry creation is tried again, and this time it fails with a different code,
  // which is reported to the page and logged as an error.
  push->registry.clear();
  push->initFailure = PushClientError("invalid-options", "invalid-options: bad");
  const std::string failed = "Bridge [ERR] INIT_FIREBASE_APP: invalid-options: bad";
  before = timesLogged(failed);
  EXPECT_EQ(call("INIT_FIREBASE_APP", kFirebase), failure("invalid-options: bad"));
  EXPECT_EQ(timesLogged(failed), before + 1);
}

TEST_F(NotificationActions, PermissionTokenAndInitialMessage) {
  const int logged = timesLogged("PushNotif [INF] provisional");
  // Only "badge" is sent. The checks below show that alert and sound default to true when they are
  // left out.
  EXPECT_EQ(call("REQUEST_NOTIFICATION_PERMISSION", {{"badge", false}}),
            Json({{"success", true}, {"authorizationStatus", "provisional"}}));
  ASSERT_EQ(push->permissions.size(), 1u);
  EXPECT_TRUE(push->permissions[0].alert);
  EXPECT_FALSE(push->permissions[0].badge);
  EXPECT_TRUE(push->permissions[0].sound);
  EXPECT_EQ(timesLogged("PushNotif [INF] provisional"), logged + 1);

  EXPECT_EQ(call("GET_FCM_TOKEN"), Json({{"success", true}, {"token", "tok-1"}}));
  // A client error answers with the message text of the exception, not with its code alone.
  push->tokenFailure = PushClientError("apns-token-not-set", "apns-token-not-set: no device token");
  EXPECT_EQ(call("GET_FCM_TOKEN"), failure("apns-token-not-set: no device token"));

  EXPECT_EQ(call("GET_INITIAL_FCM_MESSAGE"), Json({{"success", true}, {"message", nullptr}}));
  push->initial = fullMessage();
  EXPECT_EQ(call("GET_INITIAL_FCM_MESSAGE")["message"], pushMessageRecord(fullMessage()));
}

// The topic is trimmed before it is checked, so a topic of blanks counts as missing, just like
// null or an absent key. A number is reported as a wrong type.
TEST_F(NotificationActions, TopicsAreTrimmed) {
  const struct {
    Json payload;
    Json expected;
  } cases[] = {
      {{{"topic", "  news \t"}}, {{"success", true}, {"topic", "news"}}},
      {{{"topic", "   "}}, failure("Missing \"topic\" in payload")},
      {{{"topic", nullptr}}, failure("Missing \"topic\" in payload")},
      {Json::object(), failure("Missing \"topic\" in payload")},
      {{{"topic", 5}}, failure("\"topic\" must be a string")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("SUBSCRIBE_TO_TOPIC", c.payload), c.expected) << c.payload.dump();
    EXPECT_EQ(call("UNSUBSCRIBE_FROM_TOPIC", c.payload), c.expected) << c.payload.dump();
  }
  // Of the five payloads only the first reached the client, once for each action and already
  // trimmed.
  EXPECT_EQ(push->topics, (std::vector<std::string>{"+news", "-news"}));
}

// Listening is tied to the handler: a second start on the same handler adds no listener, while a
// new handler gets listeners of its own even though the service is shared.
TEST_F(NotificationActions, ListenersStartOncePerHandlerAndDeliverToTheirOwnPage) {
  EXPECT_EQ(call("START_FCM_LISTENERS"), Json({{"success", true}}));
  EXPECT_EQ(call("START_FCM_LISTENERS"), Json({{"success", true}, {"alreadyStarted", true}}));

  PushMessage plain;
  plain.messageId = "m-2";
  push->deliver(PushStream::Foreground, plain);
  Json record = pushMessageRecord(plain);
  // Exactly one script after two start requests, so the message was not delivered twice.
  EXPECT_EQ(page->scripts, std::vector<std::string>{event("FCM_FOREGROUND_MESSAGE", record)});

  // A new web view gets a new handler that listens again; the first keeps its own.
  auto secondPage = std::make_shared<FakeBridgePage>();
  auto second = BridgeHandler::create(secondPage, {}, notificationActions());
  EXPECT_EQ(call(second, "START_FCM_LISTENERS"), Json({{"success", true}}));
  push->deliver(PushStream::OpenedApp, fullMessage());
  std::string opened = event("FCM_MESSAGE_OPENED_APP", pushMessageRecord(fullMessage()));
  // One script from the foreground message above and one from this delivery. Both pages receive
  // the opened message because both handlers are listening.
  EXPECT_EQ(page->scripts.size(), 2u);
  EXPECT_EQ(page->scripts.back(), opened);
  EXPECT_EQ(secondPage->scripts, std::vector<std::string>{opened});

  handler.reset();  // the first web view is gone
  // The fake still calls the first handler's listener. The fixture keeps the first page alive, so
  // its unchanged count shows that nothing more was sent to it.
  push->deliver(PushStream::Foreground, plain);
  EXPECT_EQ(page->scripts.size(), 2u);
  EXPECT_EQ(secondPage->scripts.size(), 2u);
}

// Compares the dumped text, so the order of the keys counts too. Values that are not set appear as
// null and not as missing keys, except "data", which becomes an empty object.
TEST_F(NotificationActions, MessageRecordsHaveEveryKeyInOrder) {
  PushMessage plain;
  EXPECT_EQ(pushMessageRecord(plain).dump(),
            R"({"messageId":null,"from":null,"category":null,"collapseKey":null,"data":{},"notification":null,)"
            R"("sentTime":null,"ttl":null})");
  EXPECT_EQ(pushMessageRecord(fullMessage()).dump(),
            R"({"messageId":"m-1","from":"/topics/news","category":"lesson","collapseKey":"k",)"
            R"("data":{"course":"c7"},"notification":{"title":"New lesson","body":"Chapter 2",)"
            R"("android":{"channelId":"general","imageUrl":"https://img"}},"sentTime":1700000000123,"ttl":2419200})");
  PushMessage noAndroid = fullMessage();
  noAndroid.notification->android.reset();
  EXPECT_TRUE(pushMessageRecord(noAndroid)["notification"]["android"].is_null());
}

// A notification can be shown only after some initialisation has supplied a channel. That channel
// then stays in force when a later initialisation brings none.
TEST_F(NotificationActions, LocalNotificationsUseTheDefaultChannelOnceOneIsGiven) {
  Json show{{"id", 1}, {"iconResName", "ic"}, {"title", "T"}};
  const std::string noChannel = kNoNotificationChannelText;
  const std::string line = "Bridge [ERR] SHOW_LOCAL_NOTIFICATION: " + noChannel;
  int before = timesLogged(line);
  EXPECT_EQ(call("SHOW_LOCAL_NOTIFICATION", show), failure(noChannel));
  EXPECT_EQ(timesLogged(line), before + 1);

  EXPECT_EQ(call("INIT_LOCAL_NOTIFICATIONS", {{"defaultIcon", "app_icon"}}), Json({{"success", true}}));
  EXPECT_EQ(call("SHOW_LOCAL_NOTIFICATION", show), failure(noChannel));  // no channel given yet

  EXPECT_EQ(
      call("INIT_LOCAL_NOTIFICATIONS",
           {{"defaultIcon", "app_icon"}, {"channel", {{"id", "general"}, {"name", "General"}, {"importance", 4}}}}),
      Json({{"success", true}}));
  // The stored channel equals one built from the id and name alone; the "importance" sent with it
  // is not kept.
  EXPECT_EQ(service->defaultChannel(), (NotificationChannel{"general", "General", {}}));
  EXPECT_EQ(call("INIT_LOCAL_NOTIFICATIONS", {{"defaultIcon", "app_icon"}}), Json({{"success", true}}));
  EXPECT_EQ(call("SHOW_LOCAL_NOTIFICATION", show), Json({{"success", true}}));
  ASSERT_EQ(notifications->shown.size(), 1u);
  EXPECT_EQ(notifications->shown[0].title, "T");
  // An absent body stays absent, whereas an absent payload becomes an empty string.
  EXPECT_EQ(notifications->shown[0].body, std::nullopt);
  EXPECT_EQ(notifications->shown[0].payload, "");
  // All three initialisations were passed on to the client, including the two without a channel.
  EXPECT_EQ(notifications->icons, (std::vector<std::string>{"app_icon", "app_icon", "app_icon"}));
}

// A channel object must have both an id and a name as strings. A channel that is not an object is
// ignored, and the call succeeds without one.
TEST_F(NotificationActions, InitLocalNotificationsChecksItsPayload) {
  const struct {
    Json payload;
    Json expected;
  } cases[] = {
      {Json::object(), failure("Missing \"defaultIcon\" in payload")},
      {{{"defaultIcon", ""}}, failure("Missing \"defaultIcon\" in payload")},
      {{{"defaultIcon", 3}}, failure("Missing \"defaultIcon\" in payload")},
      {{{"defaultIcon", "i"}, {"channel", {{"id", "a"}}}}, failure("channel must include id and name")},
      {{{"defaultIcon", "i"}, {"channel", {{"id", 1}, {"name", "n"}}}}, failure("channel must include id and name")},
      {{{"defaultIcon", "i"}, {"channel", "general"}}, {{"success", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call("INIT_LOCAL_NOTIFICATIONS", c.payload), c.expected) << c.payload.dump();
  // Neither the rejected channels nor the ignored one left a default behind.
  EXPECT_EQ(service->defaultChannel(), std::nullopt);
}

// Fractions are cut towards zero, so 7.9 becomes 7 and -7.9 becomes -7. Values outside the 32-bit
// range, such as 3000000000 or -2147483649, are refused and do not wrap round.
TEST_F(NotificationActions, NotificationIdsAreCutToInt32) {
  // Without a channel every case below would fail for that reason and never show how the id was
  // handled.
  call("INIT_LOCAL_NOTIFICATIONS", {{"defaultIcon", "i"}, {"channel", {{"id", "c"}, {"name", "C"}}}});
  const std::string range = kNotificationIdRangeText;
  const std::string needs = "Payload must include id (int) and iconResName";
  const struct {
    Json payload;
    Json expected;
    // Empty where the client must not be asked to show anything.
    std::optional<std::int32_t> shownId;
  } cases[] = {
      {{{"id", 7.9}, {"iconResName", "i"}}, {{"success", true}}, 7},
      {{{"id", -7.9}, {"iconResName", "i"}}, {{"success", true}}, -7},
      {{{"id", 2147483647}, {"iconResName", "i"}}, {{"success", true}}, 2147483647},
      {{{"id", 3000000000}, {"iconResName", "i"}}, failure(range), {}},
      {{{"id", -2147483649.0}, {"iconResName", "i"}}, failure(range), {}},
      {{{"id", 1e300}, {"iconResName", "i"}}, failure(range), {}},
      {{{"id", "7"}, {"iconResName", "i"}}, failure(needs), {}},
      {{{"id", 7}}, failure(needs), {}},
      {{{"id", 7}, {"iconResName", "i"}, {"title", 5}}, failure("\"title\" must be a string"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // The fake keeps adding to this list, so it is emptied to let each case be judged alone.
    notifications->shown.clear();
    EXPECT_EQ(call("SHOW_LOCAL_NOTIFICATION", c.payload), c.expected);
    if (c.shownId) {
      ASSERT_EQ(notifications->shown.size(), 1u);
      EXPECT_EQ(notifications->shown[0].id, *c.shownId);
    } else {
      EXPECT_TRUE(notifications->shown.empty());
    }
  }
}

TEST_F(NotificationActions, TapsGoToThePageOfTheLatestInitialisation) {
  call("INIT_LOCAL_NOTIFICATIONS", {{"defaultIcon", "i"}});
  // Calls the handler the service registered, as the client would on a tap. The two absent fields
  // must reach the page as null.
  notifications->onTap(NotificationTap{7, std::nullopt, std::nullopt, "lesson=3"});
  Json expected{{"id", 7},
                {"actionId", nullptr},
                {"input", nullptr},
                {"payload", "lesson=3"},
                {"notificationResponseType", "selectedNotificationAction"}};
  EXPECT_EQ(page->scripts, std::vector<std::string>{event("LOCAL_NOTIFICATION_TAPPED", expected)});

  auto secondPage = std::make_shared<FakeBridgePage>();
  auto second = BridgeHandler::create(secondPage, {}, notificationActions());
  call(second, "INIT_LOCAL_NOTIFICATIONS", {{"defaultIcon", "i"}});
  // Here the payload is absent too, and it is sent as null and not as an empty string.
  notifications->onTap(NotificationTap{8, {}, {}, {}});
  // The first page keeps its single script: the second initialisation took over the taps.
  EXPECT_EQ(page->scripts.size(), 1u);
  ASSERT_EQ(secondPage->scripts.size(), 1u);
  EXPECT_NE(secondPage->scripts[0].find(R"("id":8,"actionId":null,"input":null,"payload":null)"), std::string::npos);
}

}  // namespace
