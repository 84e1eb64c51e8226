// The library's device, notification and system actions against the
// program's real channels and plugins (with their system facilities faked),
// across the same C hand-over that libApp.so gets: both ends must agree on
// names, argument shapes and error codes.
#include <gio/gio.h>

#include <memory>

#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/device/device_facts.h"
#include "app/device/push_messaging_service.h"
#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "app/platform/native/native_channels.h"
#include "lumbra/build_settings.h"
#include "runner/device_info_plugin.h"
#include "runner/device_security_channel.h"
#include "runner/environment_checks.h"
#include "runner/file_system_query.h"
#include "runner/idle_inhibitor.h"
#include "runner/in_app_review_plugin.h"
#include "runner/local_notifications_plugin.h"
#include "runner/package_info_plugin.h"
#include "runner/push_client.h"
#include "runner/push_core_plugin.h"
#include "runner/push_messaging_plugin.h"
#include "runner/url_launcher_plugin.h"
#include "runner/wakelock_channel.h"
#include "support/channel_harness.h"
#include "support/fake_bridge_page.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"
#include "toolkit/channels/abi_messenger.h"
#include "toolkit/gobject/gref.h"

using namespace lumbra;
using lumbra::testing::FakeBridgePage;

namespace {

// The document each call is made from: `call` passes it to the handler as the caller, so every
// action here is asked from one and the same page address.
constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";

// The desktop push client, with a way to make a message arrive.
class DeliveringPushClient : public runner::PlatformPushClient {
 public:
  // One listener is held at a time; setting another replaces it. Until one is set, `deliver` drops
  // the message without a word, so a test sees a missing listener only as a missing event.
  void setMessageListener(MessageListener listener) override { m_deliver = std::move(listener); }
  void deliver(const runner::PushMessage& m, runner::PushDelivery d) {
    if (m_deliver) m_deliver(m, d);
  }

 private:
  MessageListener m_deliver;
};

// Counts holds instead of taking them. The new count doubles as the cookie, and `release` ignores
// which cookie it gets, so `held` tells how many are open, not which. It is unsigned: a release
// without a hold would wrap around instead of going below zero.
class CountingInhibitor : public runner::IdleInhibitor {
 public:
  std::uint32_t inhibit(std::string_view) override { return ++held; }
  bool release(std::uint32_t) override { return --held, true; }
  std::uint32_t held = 0;
};

class FixedFileSystem : public runner::FileSystemQuery {
 public:
  // One byte short of one and a half times 1,048,576. Rounded down or to the nearest, that is 1
  // MB; only rounding up would make it 2. The path asked about plays no part.
  std::optional<std::uint64_t> freeBytes(const std::string&) override { return 1'572'863; }
};

// The two answers differ on purpose of the check: if the channel or the actions mixed up the two
// questions, both expectations on them would fail.
class FixedEnvironment : public runner::EnvironmentProbe {
 public:
  bool isDebuggerAttached() override { return false; }
  bool isVirtualMachine() override { return true; }
};

// Members are built in the order they are declared and destroyed in reverse, so the order here
// matters: the harness and the fakes come before the plugins that hold references or pointers to
// them, and the services before the handler whose table is built from them.
class RunnerContract : public ::testing::Test {
 protected:
  // Runs after all members are built, so the services and the plugins are constructed before this
  // messenger is installed; the calls, which come later, find it.
  void SetUp() override { installNativeMessenger(std::make_shared<channels::AbiMessenger>(harness.abi())); }
  // Runs before the members are destroyed, so the installed messenger is taken away while the
  // harness it was made from still exists.
  void TearDown() override { installNativeMessenger(nullptr); }
  // Sends one action as a batch of one, the array the handler expects, and runs until its answer
  // is there. A null payload leaves the key out altogether instead of sending null. An action that
  // fails outright throws from here; one that reports its failure returns it as a record.
  Json call(const char* action, Json payload = nullptr) {
    Json message{{"action", action}};
    if (!payload.is_null()) message["payload"] = std::move(payload);
    return async::runUntilDone(handler->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame)));
  }

  lumbra::testing::ChannelHarness harness;
  // Declared before the plugins, so that it outlives the one that uses it.
  gobject::GRef<GApplication> application =
      gobject::GRef<GApplication>::adopt(g_application_new("app.lumbra.ContractTest", G_APPLICATION_NON_UNIQUE));
  // Shared by both push plugins below, so an app created through one is seen by the other, and a
  // test can inspect it or deliver a message here.
  DeliveringPushClient pushClient;
  CountingInhibitor inhibitor;
  FixedFileSystem fileSystem;
  FixedEnvironment environment;
  std::vector<std::string> opened;
  int presented = 0;

  runner::DeviceInfoPlugin deviceInfo{harness.host(), runner::DeviceInfoPaths{}};
  runner::PackageInfoPlugin packageInfo{harness.host()};
  runner::PushCorePlugin pushCore{harness.host(), pushClient};
  runner::PushMessagingPlugin pushMessaging{harness.host(), pushClient};
  runner::LocalNotificationsPlugin notifications{harness.host(), application.get(), [this] { ++presented; }};
  runner::InAppReviewPlugin review{harness.host()};
  runner::UrlLauncherPlugin launcher{harness.host(),
                                     runner::UrlOpener{[this](const std::string& uri, std::function<void(bool)> done) {
                                                         // Records the address and reports success at once.
                                                         // The other function agrees to everything too, so a
                                                         // refused address that is missing from `opened` was
                                                         // turned away before it got here.
                                                         opened.push_back(uri);
                                                         done(true);
                                                       },
                                                       [](const std::string&) { return true; }}};
  runner::WakelockChannel wakelock{harness.host(), inhibitor};
  runner::DeviceSecurityChannel security{
      harness.host(), runner::DeviceSecurityChannel::Sources{&fileSystem, [] { return std::string("/"); },
                                                             [] { return 2; }, &environment}};

  // The product's services, as a new process has them, on the program's channels.
  AppServices services{lumbra::testing::testIdentity()};
  std::shared_ptr<FakeBridgePage> page = std::make_shared<FakeBridgePage>();
  std::shared_ptr<BridgeHandler> handler = BridgeHandler::create(page, {}, buildActionTable(services));
};

TEST_F(RunnerContract, DeviceAndPackageRecordsPassTheirChecks) {
  Json info = call("GET_DEVICE_INFO");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_TRUE(info["activeCPUs"].is_number_integer());
  if (info["systemGUID"].is_null()) {  // a machine without a machine id
    EXPECT_THROW(call("GET_DEVICE_ID"), std::runtime_error);
  } else {
    std::string id = call("GET_DEVICE_ID");
    // A UUID as text: 32 hexadecimal digits and four dashes make 36.
    EXPECT_EQ(id.size(), 36u);
    for (char c : id) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << id;
  }
  EXPECT_EQ(call("GET_APP_VERSION"), lumbra::build::kAppVersion);
  EXPECT_EQ(call("GET_BUILD_NUMBER"), lumbra::build::kBuildNumber);
}

TEST_F(RunnerContract, NativeChannelsOfTheProgram) {
  EXPECT_EQ(call("GET_AVAILABLE_STORAGE_MB"), 1);
  EXPECT_EQ(call("GET_DISPLAY_COUNT"), 2);
  EXPECT_EQ(call("IS_DEBUGGER_ATTACHED"), false);
  EXPECT_EQ(call("IS_VIRTUAL_MACHINE"), true);
  EXPECT_EQ(call("ENABLE_WAKELOCK"), Json({{"success", true}}));
  EXPECT_EQ(call("ENABLE_WAKELOCK"), Json({{"success", true}}));
  // The second request is answered with success as well but takes no second hold, so the single
  // disable below is enough to come back to zero.
  EXPECT_EQ(inhibitor.held, 1u);
  EXPECT_EQ(call("DISABLE_WAKELOCK"), Json({{"success", true}}));
  EXPECT_EQ(inhibitor.held, 0u);
}

TEST_F(RunnerContract, PushMessagingThroughThePlugins) {
  // Before a service app exists the plugin refuses.
  Json early = call("GET_FCM_TOKEN");
  EXPECT_EQ(early["success"], false);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // error begins with the code; the text after it is free to change.
  EXPECT_EQ(early["error"].get<std::string>().rfind("no-app: ", 0), 0u) << early.dump();

  Json firebase{{"apiKey", "k"}, {"appId", "a"}, {"messagingSenderId", "s"}, {"projectId", "p1"}};
  EXPECT_EQ(call("INIT_FIREBASE_APP", firebase), Json({{"success", true}, {"name", "[DEFAULT]"}}));
  EXPECT_EQ(call("INIT_FIREBASE_APP", firebase), Json({{"success", true}, {"name", "[DEFAULT]"}}));
  // Initialising twice with the same options gives the same answer and leaves one app. An
  // assertion, because the next line reads element 0.
  ASSERT_EQ(pushClient.apps().size(), 1u);
  EXPECT_EQ(pushClient.apps()[0].options.find("projectId")->string(), "p1");

  EXPECT_EQ(call("REQUEST_NOTIFICATION_PERMISSION"), Json({{"success", true}, {"authorizationStatus", "authorized"}}));
  // No device push token on the desktop: the same failure as before the token arrives.
  for (const char* action : {"GET_FCM_TOKEN", "SUBSCRIBE_TO_TOPIC"}) {
    // The topic goes along with both actions, though only the subscription has a use for it; the
    // token request must fail in the same way regardless.
    Json answer = call(action, {{"topic", "news"}});
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["error"].get<std::string>().rfind("apns-token-not-set: ", 0), 0u) << answer.dump();
  }
  EXPECT_EQ(call("GET_INITIAL_FCM_MESSAGE"), Json({{"success", true}, {"message", nullptr}}));

  // Must come before the delivery: the event is expected on the page only once listening has been
  // asked for.
  EXPECT_EQ(call("START_FCM_LISTENERS"), Json({{"success", true}}));
  runner::PushMessage message;
  message.messageId = "m-9";
  message.data = {{"k", "v"}};
  message.notification = runner::PushNotification{"T", "B", std::nullopt};
  message.sentTimeMs = 1700000000000;
  message.ttlSeconds = 60;
  pushClient.deliver(message, runner::PushDelivery::OpenedApp);
  // The fields the message leaves unset, such as `from` and `collapseKey`, must arrive as nulls
  // and not be missing.
  Json record = Json::parse(R"({"messageId":"m-9","from":null,"category":null,"collapseKey":null,"data":{"k":"v"},
      "notification":{"title":"T","body":"B","android":null},"sentTime":1700000000000,"ttl":60})");
  // Compares the whole list, so it also proves that none of the earlier calls sent the page an
  // event and that the message arrived once.
  EXPECT_EQ(page->scripts, std::vector<std::string>{BridgeHandler::eventScript(
                               Json{{"action", "FCM_MESSAGE_OPENED_APP"}, {"payload", record}})});
}

TEST_F(RunnerContract, LocalNotificationTapsReachThePage) {
  EXPECT_EQ(call("INIT_LOCAL_NOTIFICATIONS", {{"defaultIcon", "icon"}, {"channel", {{"id", "c"}, {"name", "C"}}}}),
            Json({{"success", true}}));
  notifications.deliverTap(41, "lesson=2");
  // The tap runs the callback given to the plugin exactly once, besides sending its event to the
  // page.
  EXPECT_EQ(presented, 1);
  Json tap{{"id", 41},
           {"actionId", nullptr},
           {"input", nullptr},
           {"payload", "lesson=2"},
           {"notificationResponseType", "selectedNotificationAction"}};
  EXPECT_EQ(page->scripts, std::vector<std::string>{BridgeHandler::eventScript(
                               Json{{"action", "LOCAL_NOTIFICATION_TAPPED"}, {"payload", tap}})});
  // Without a registered application (no session bus here) nothing can be shown.
  Json shown = call("SHOW_LOCAL_NOTIFICATION", {{"id", 1}, {"iconResName", "i"}});
  EXPECT_EQ(shown, Json({{"success", false}, {"error", "unavailable: The application cannot send notifications"}}));
}

TEST_F(RunnerContract, LaunchAndReview) {
  EXPECT_EQ(call("LAUNCH_URL", {{"url", "https://example.com/a"}, {"mode", "inAppWebView"}}),
            Json({{"success", true}}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a"});
  EXPECT_EQ(call("LAUNCH_URL", {{"url", "file:///etc/passwd"}}), Json({{"success", false}}));
  // Still the one address from before: the `file:` one was refused without reaching the opener.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(call("REQUEST_IN_APP_REVIEW"), Json({{"success", false}, {"available", false}}));
}

}  // namespace
