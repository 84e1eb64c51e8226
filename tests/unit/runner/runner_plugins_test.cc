// The plugins the program registers, each through its channel as the library
// calls it.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"
#include "runner/device_info.h"
#include "runner/device_info_plugin.h"
#include "runner/directories_plugin.h"
#include "runner/in_app_review_plugin.h"
#include "runner/install_layout.h"
#include "runner/local_notifications_plugin.h"
#include "runner/mac_model_names.h"
#include "runner/package_info_plugin.h"
#include "runner/plugins.h"
#include "runner/push_core_plugin.h"
#include "runner/push_messaging_plugin.h"
#include "runner/url_launcher_plugin.h"
#include "support/channel_harness.h"
#include "toolkit/channels/method_channel.h"

using namespace lumbra::channels;
using namespace lumbra::runner;
using lumbra::testing::ChannelHarness;
namespace names = lumbra::channels::names;
namespace fs = std::filesystem;

namespace {

// The platform client, plus a way to make a message arrive.
class FakePushClient : public PlatformPushClient {
 public:
  // An empty listener counts as none, which is how listening() sees that a plugin has let go.
  void setMessageListener(MessageListener listener) override { m_listener = std::move(listener); }
  // Runs the listener at once on the caller's stack. A listener must be set: calling an empty
  // std::function throws.
  void deliver(const PushMessage& m, PushDelivery d) { m_listener(m, d); }
  bool listening() const { return static_cast<bool>(m_listener); }

 private:
  MessageListener m_listener;
};

// Records what the program sends to one of the library's event channels.
struct EventRecorder {
  // The handler captures this, so the recorder must stay where it is while messages can arrive.
  // The MethodChannel is a temporary; the handler has to stay with the messenger after it is gone.
  EventRecorder(BinaryMessenger& library, std::string_view channel) {
    MethodChannel(library, std::string(channel))
        .setMethodCallHandler([this](const MethodCall& call, MethodResponder out) {
          calls.push_back(call);
          out.success();
        });
  }
  std::vector<MethodCall> calls;
};

ChannelMap firebaseOptions() {
  return {{"apiKey", "k"}, {"appId", "1:2:web:3"}, {"messagingSenderId", "2"}, {"projectId", "demo"}};
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// code under test reads it. An existing file is overwritten.
void writeFile(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

}  // namespace

// Walks through the order the plugins demand: a push call before initializeApp fails with
// kErrorNoApp, the first initialisation creates the default app, and a second one is refused as a
// duplicate.
TEST(PushPlugins, EveryPushCallNeedsTheDefaultAppFirst) {
  ChannelHarness h;
  FakePushClient client;
  PushCorePlugin core(h.host(), client);
  PushMessagingPlugin push(h.host(), client);

  MethodReply before = h.call(names::push::kChannel, names::push::kGetToken);
  ASSERT_EQ(before.kind(), MethodReply::Kind::Error);
  EXPECT_EQ(before.error().code, names::push::kErrorNoApp);

  MethodReply app =
      h.call(names::push_core::kChannel, names::push_core::kInitializeApp, ChannelMap{{"options", firebaseOptions()}});
  // Asserted, not expected, because the next lines dereference what find returns, and it returns
  // null for an absent key.
  ASSERT_EQ(app.kind(), MethodReply::Kind::Success);
  EXPECT_EQ(*app.value().find("name"), ChannelValue("[DEFAULT]"));
  EXPECT_EQ(*app.value().find("options")->find("projectId"), ChannelValue("demo"));

  MethodReply again =
      h.call(names::push_core::kChannel, names::push_core::kInitializeApp, ChannelMap{{"options", firebaseOptions()}});
  ASSERT_EQ(again.kind(), MethodReply::Kind::Error);
  EXPECT_EQ(again.error().code, names::push_core::kErrorDuplicateApp);
  // Still one app: the refused call added nothing.
  EXPECT_EQ(h.call(names::push_core::kChannel, names::push_core::kGetApps).value().list().size(), 1u);
}

TEST(PushPlugins, WithoutADeviceTokenTokenAndTopicCallsFail) {
  ChannelHarness h;
  FakePushClient client;
  PushCorePlugin core(h.host(), client);
  PushMessagingPlugin push(h.host(), client);
  // With the default app in place, the errors below come from the absent device token and not from
  // kErrorNoApp.
  h.call(names::push_core::kChannel, names::push_core::kInitializeApp, ChannelMap{{"options", firebaseOptions()}});

  for (std::string_view method :
       {names::push::kGetToken, names::push::kSubscribeToTopic, names::push::kUnsubscribeFromTopic}) {
    // The topic is passed to all three methods so that one argument map serves the loop; the two
    // topic calls cannot fail for lack of it.
    MethodReply r = h.call(names::push::kChannel, method, ChannelMap{{"topic", "news"}});
    ASSERT_EQ(r.kind(), MethodReply::Kind::Error) << method;
    EXPECT_EQ(r.error().code, "apns-token-not-set") << method;
  }
  // Permission and the initial message do not depend on a device token, so these calls succeed
  // where the three above fail.
  MethodReply permission = h.call(names::push::kChannel, names::push::kRequestPermission,
                                  ChannelMap{{"alert", true}, {"badge", false}, {"sound", true}});
  EXPECT_EQ(*permission.value().find("authorizationStatus"), ChannelValue("authorized"));
  EXPECT_TRUE(h.call(names::push::kChannel, names::push::kGetInitialMessage).value().isNull());
  EXPECT_EQ(h.call(names::push::kChannel, "GetToken").kind(), MethodReply::Kind::NotImplemented);
}

// No PushCorePlugin is built here, so delivery to the event channel works without a default app.
TEST(PushPlugins, ReceivedMessagesGoToTheLibrarysEventChannel) {
  ChannelHarness h;
  FakePushClient client;
  {
    // Lives only in this block, so its destructor has run by the time listening() is checked at
    // the end.
    PushMessagingPlugin push(h.host(), client);
    EventRecorder events(h.library(), names::push::kEventsChannel);

    // The sender and the notification stay unset; they must arrive as keys holding null, not as
    // absent keys.
    PushMessage plain;
    plain.messageId = "m1";
    plain.data = {{"course", "42"}};
    // Larger than 32 bits can hold, so the comparison below also shows that the time travels as a
    // 64-bit integer.
    plain.sentTimeMs = 1'700'000'000'000;
    plain.ttlSeconds = 3600;
    PushMessage withNotification = plain;
    withNotification.messageId = "m2";
    // The last member is left empty and shows up as the null "android" entry.
    withNotification.notification = PushNotification{"Title", "Body", std::nullopt};
    // The delivery kind picks the event: Foreground becomes kOnMessage and OpenedApp becomes
    // kOnMessageOpenedApp.
    client.deliver(plain, PushDelivery::Foreground);
    client.deliver(withNotification, PushDelivery::OpenedApp);

    // Stops the test here if an event is missing, since the lines below index the vector.
    ASSERT_EQ(events.calls.size(), 2u);
    EXPECT_EQ(events.calls[0].method, names::push::kOnMessage);
    EXPECT_EQ(events.calls[1].method, names::push::kOnMessageOpenedApp);
    const ChannelValue& first = events.calls[0].arguments;
    EXPECT_EQ(*first.find("messageId"), ChannelValue("m1"));
    EXPECT_TRUE(first.find("from")->isNull());
    EXPECT_TRUE(first.find("notification")->isNull());
    EXPECT_EQ(*first.find("data")->find("course"), ChannelValue("42"));
    EXPECT_EQ(*first.find("sentTime"), ChannelValue(1'700'000'000'000));
    const ChannelValue& second = events.calls[1].arguments;
    EXPECT_EQ(*second.find("notification")->find("title"), ChannelValue("Title"));
    EXPECT_TRUE(second.find("notification")->find("android")->isNull());
  }
  EXPECT_FALSE(client.listening());  // the plugin let go of the client
}

TEST(LocalNotificationsPlugin, TapsReachTheLibraryOrWaitAsLaunchDetails) {
  ChannelHarness h;
  int presented = 0;
  // The callback counts taps, whether they are kept or sent on.
  LocalNotificationsPlugin plugin(h.host(), nullptr, [&] { ++presented; });

  // Before the library listens, a tap is kept as what launched the program.
  plugin.deliverTap(7, "lesson=3");
  MethodReply details = h.call(names::notifications::kChannel, names::notifications::kGetLaunchDetails);
  EXPECT_EQ(*details.value().find("didNotificationLaunchApp"), ChannelValue(true));
  EXPECT_EQ(*details.value().find("notificationResponse")->find("payload"), ChannelValue("lesson=3"));

  // Registering this handler is what makes the library listen; from here a tap is sent as an event
  // and no longer kept.
  EventRecorder events(h.library(), names::notifications::kEventsChannel);
  // A negative id is valid and has to keep its sign on the way.
  plugin.deliverTap(-2, "");
  ASSERT_EQ(events.calls.size(), 1u);
  EXPECT_EQ(events.calls[0].method, names::notifications::kOnNotificationTapped);
  const ChannelValue& tap = events.calls[0].arguments;
  EXPECT_EQ(*tap.find("id"), ChannelValue(-2));
  EXPECT_TRUE(tap.find("actionId")->isNull());
  EXPECT_EQ(*tap.find("notificationResponseType"), ChannelValue("selectedNotificationAction"));
  // One for the tap that was kept and one for the tap that was sent.
  EXPECT_EQ(presented, 2);
}

TEST(LocalNotificationsPlugin, IdsOutsideThirtyTwoBitsAreRefused) {
  ChannelHarness h;
  LocalNotificationsPlugin plugin(h.host(), nullptr, nullptr);
  // The range of a signed 32-bit integer is -2,147,483,648 to 2,147,483,647. 3,000,000,000 lies
  // above it and -2,147,483,649 is one below it. The string "7" is not converted to a number, and
  // a null id is refused too.
  for (const ChannelValue& id :
       {ChannelValue(3'000'000'000LL), ChannelValue(-2'147'483'649LL), ChannelValue("7"), ChannelValue()}) {
    MethodReply r =
        h.call(names::notifications::kChannel, names::notifications::kShow, ChannelMap{{"id", id}, {"title", "t"}});
    ASSERT_EQ(r.kind(), MethodReply::Kind::Error) << id.debugString();
    EXPECT_EQ(r.error().code, names::notifications::kErrorInvalidId);
  }
  // The refusals leave the plugin usable.
  EXPECT_EQ(h.call(names::notifications::kChannel, names::notifications::kInitialize).value(), ChannelValue(true));
}

TEST(UrlLauncherPlugin, LaunchesThroughTheOpenerAndRefusesLocalFiles) {
  ChannelHarness h;
  std::vector<std::string> launched;
  UrlOpener opener;
  // Records each address that reaches the opener before answering, and answers false for those
  // containing "fail", so a failed launch can be told from one that was never tried.
  opener.launch = [&](const std::string& uri, std::function<void(bool)> done) {
    launched.push_back(uri);
    done(uri.find("fail") == std::string::npos);
  };
  // Compares exactly, so an upper-case scheme is recognised only if the plugin lowers it first.
  opener.hasHandler = [](const std::string& scheme) { return scheme == "https" || scheme == "mailto"; };
  UrlLauncherPlugin plugin(h.host(), opener);
  auto launch = [&](std::string_view url) {
    return h.call(names::url_launcher::kChannel, names::url_launcher::kLaunch, ChannelMap{{"url", url}});
  };

  EXPECT_EQ(launch("https://example.org/course?id=1").value(), ChannelValue(true));
  EXPECT_EQ(launch("mailto:help@example.org").value(), ChannelValue(true));
  EXPECT_EQ(launch("https://example.org/fail").value(), ChannelValue(false));
  // A file address is answered with false and not with an error, whatever the case of its scheme;
  // only text that is no URL gives an error.
  EXPECT_EQ(launch("file:///etc/passwd").value(), ChannelValue(false));
  EXPECT_EQ(launch("FILE:///home/x/run.desktop").value(), ChannelValue(false));
  EXPECT_EQ(launch("not a url").error().code, names::url_launcher::kErrorInvalidUrl);
  // Three entries for six calls: the two file addresses and the malformed one never reached the
  // opener, while the failing one did.
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.org/course?id=1", "mailto:help@example.org",
                                                "https://example.org/fail"}));

  auto canLaunch = [&](std::string_view url) {
    return h.call(names::url_launcher::kChannel, names::url_launcher::kCanLaunch, ChannelMap{{"url", url}}).value();
  };
  // The scheme reaches hasHandler as "https", the only spelling the fake accepts.
  EXPECT_EQ(canLaunch("HTTPS://example.org"), ChannelValue(true));
  EXPECT_EQ(canLaunch("zoommtg://join"), ChannelValue(false));
}

TEST(SmallPlugins, ReviewPackageAndDirectories) {
  ChannelHarness h;
  InAppReviewPlugin review(h.host());
  PackageInfoPlugin package(h.host());
  DirectoriesPlugin directories(h.host());

  // Reviews are not offered here: the query answers false, and a request made regardless gets an
  // error instead of a silent success.
  EXPECT_EQ(h.call(names::review::kChannel, names::review::kIsAvailable).value(), ChannelValue(false));
  EXPECT_EQ(h.call(names::review::kChannel, names::review::kRequestReview).error().code, "unavailable");

  ChannelValue info = h.call(names::package_info::kChannel, names::package_info::kGetAll).value();
  EXPECT_EQ(*info.find("version"), ChannelValue(lumbra::build::kAppVersion));
  EXPECT_EQ(*info.find("buildNumber"), ChannelValue(lumbra::build::kBuildNumber));
  EXPECT_EQ(*info.find("packageName"), ChannelValue(lumbra::build::kAppId));

  ChannelValue support =
      h.call(names::directories::kChannel, names::directories::kGetApplicationSupportDirectory).value();
  // The support directory is the user's data directory with the application id appended, so it is
  // not shared with other programs.
  EXPECT_EQ(support, ChannelValue((fs::path(g_get_user_data_dir()) / std::string(lumbra::build::kAppId)).string()));
  EXPECT_EQ(h.call(names::directories::kChannel, names::directories::kGetTemporaryDirectory).value(),
            ChannelValue(std::string(g_get_tmp_dir())));
}

// Points every path of DeviceInfoPaths into a temporary directory and creates none of the files. A
// test writes the ones it needs, and the others stand for files the system lacks.
class DeviceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart.
    dir = fs::path(g_get_tmp_dir()) / ("device-info-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    paths.machineId = (dir / "machine-id").string();
    paths.productUuid = (dir / "product_uuid").string();
    paths.productName = (dir / "product_name").string();
    paths.osRelease = (dir / "os-release").string();
    paths.machineInfo = (dir / "machine-info").string();
    paths.cpuMaxFrequency = (dir / "cpuinfo_max_freq").string();
    paths.cpuinfo = (dir / "cpuinfo").string();
  }
  // Tests in one process share the directory name, so a file left behind would appear in a later
  // test that relies on its absence.
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  DeviceInfoPaths paths;
};

// Product name, release and frequency come from the files written here, so their values are
// compared exactly; the remaining values depend on the machine, so mostly their types are checked.
TEST_F(DeviceInfoTest, ReportsEveryKeyWithItsType) {
  writeFile(paths.machineId, "0123456789abcdef0123456789abcdef\n");
  writeFile(paths.productName, "MacBook8,1\n");
  writeFile(paths.osRelease, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
  writeFile(paths.cpuMaxFrequency, "3600000\n");

  ChannelHarness h;
  DeviceInfoPlugin plugin(h.host(), paths);
  ChannelValue info = h.call(names::device_info::kChannel, names::device_info::kGetDeviceInfo).value();
  for (const char* key :
       {"computerName", "hostName", "arch", "model", "modelName", "kernelVersion", "osRelease", "systemGUID"}) {
    // Has to stop the test when the key is absent, because the next line dereferences the pointer.
    ASSERT_NE(info.find(key), nullptr) << key;
    EXPECT_EQ(info.find(key)->type(), ChannelType::String) << key;
  }
  for (const char* key : {"majorVersion", "minorVersion", "patchVersion", "activeCPUs", "memorySize", "cpuFrequency"}) {
    ASSERT_NE(info.find(key), nullptr) << key;
    EXPECT_EQ(info.find(key)->type(), ChannelType::Int) << key;
  }
  EXPECT_EQ(*info.find("model"), ChannelValue("MacBook8,1"));
  EXPECT_EQ(*info.find("modelName"), ChannelValue("MacBook (12-inch, 2015)"));
  // The text shown is PRETTY_NAME with its quotes removed.
  EXPECT_EQ(*info.find("osRelease"), ChannelValue("Debian GNU/Linux 12 (bookworm)"));
  EXPECT_EQ(*info.find("majorVersion"), ChannelValue(12));
  // The file gives kilohertz and the channel answers in hertz: 3,600,000 times 1,000 is
  // 3,600,000,000, which no longer fits in a signed 32-bit integer.
  EXPECT_EQ(*info.find("cpuFrequency"), ChannelValue(3'600'000'000LL));
  // Taken from the running machine, so only its being positive can be checked.
  EXPECT_GT(info.find("memorySize")->integer(), 0);
}

// The identity is a function of the machine id and the application id: the same pair gives the
// same UUID each time, and another application id gives a different one.
TEST_F(DeviceInfoTest, TheMachineIdentityIsDerivedNeverTheRawId) {
  const std::string raw = "0123456789abcdef0123456789abcdef";
  std::optional<std::string> id = appSpecificMachineId(raw, "app.lumbra.Shell");
  ASSERT_TRUE(id);
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(id->size(), 36u);
  // Groups of 8 and 4 digits, each followed by a hyphen, take up indexes 0 to 13, so index 14 is
  // the first digit of the third group, which holds the UUID version.
  EXPECT_EQ((*id)[14], '4');  // version 4
  EXPECT_EQ(id->find("0123456789"), std::string::npos);
  // The newline that ends the machine-id file must not change the result.
  EXPECT_EQ(*id, appSpecificMachineId(raw + "\n", "app.lumbra.Shell"));  // stable
  EXPECT_NE(*id, appSpecificMachineId(raw, "org.other.App"));            // per application
  // The DMI form of the same id gives the same identity.
  EXPECT_EQ(*id, appSpecificMachineId("01234567-89AB-CDEF-0123-456789ABCDEF", "app.lumbra.Shell"));
  // Empty, non-hexadecimal and too short ids are refused, as are well-formed ones made up of only
  // zeros or only F: they do not tell one machine from another.
  for (std::string_view bad :
       {"", "xyz", "0123", "00000000000000000000000000000000", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}) {
    EXPECT_FALSE(appSpecificMachineId(bad, "app.lumbra.Shell")) << bad;
  }

  // Without a machine id the DMI UUID serves; without both there is none.
  writeFile(paths.productUuid, "01234567-89AB-CDEF-0123-456789ABCDEF\n");
  // No machine-id file was written in this test, so the UUID is read instead. It holds the same 32
  // digits, hence the same identity as above.
  EXPECT_EQ(readDeviceInfo(paths, "app.lumbra.Shell").find("systemGUID")->string(), *id);
  fs::remove(paths.productUuid);
  // The key stays in the answer with a null value, so callers find it whether or not there is an
  // identity.
  EXPECT_TRUE(readDeviceInfo(paths, "app.lumbra.Shell").find("systemGUID")->isNull());
}

TEST(DeviceInfoParsing, VersionsOsReleaseAndModelNames) {
  // Parts are read as numbers, so "04" becomes 4. Parts that are absent or not numeric become 0,
  // which is why "12" gives 12, 0, 0 and "rolling" gives three zeros.
  EXPECT_EQ(versionNumbers("22.04.3"), (std::array<std::int64_t, 3>{22, 4, 3}));
  EXPECT_EQ(versionNumbers("12"), (std::array<std::int64_t, 3>{12, 0, 0}));
  EXPECT_EQ(versionNumbers(""), (std::array<std::int64_t, 3>{0, 0, 0}));
  EXPECT_EQ(versionNumbers("rolling"), (std::array<std::int64_t, 3>{0, 0, 0}));
  EXPECT_EQ(osReleaseField("NAME=Fedora\nVERSION_ID=40\n", "VERSION_ID"), "40");
  // The file text is 'A \"B\"' in single quotes: the outer quotes are removed and each escaped
  // quote becomes a plain one.
  EXPECT_EQ(osReleaseField("PRETTY_NAME='A \\\"B\\\"'\n", "PRETTY_NAME"), "A \"B\"");
  // The whole key has to match; VERSION_ID is only the beginning of VERSION_ID_LIKE, so nothing is
  // found and the result is empty.
  EXPECT_EQ(osReleaseField("VERSION_ID_LIKE=1\n", "VERSION_ID"), "");
  EXPECT_EQ(macModelName("Mac14,15"), "MacBook Air (15-inch, 2023)");
  EXPECT_EQ(macModelName("MacPro6,1"), "Mac Pro (Late 2013)");
  // Model identifiers are matched with their case, and anything not known gives the same fixed
  // text, never an empty one.
  EXPECT_EQ(macModelName("macpro6,1"), "Unknown Model");
  EXPECT_EQ(macModelName("Standard PC (Q35 + ICH9, 2009)"), "Unknown Model");
}

TEST(InstallLayout, TheBuildTreeAndAnInstallAreToldApart) {
  // The executable lies in the build's runner directory, so the library and the extension are
  // taken from the build directories passed in and the relative library directory is not used.
  InstallLayout build =
      InstallLayout::forExecutable("/b/runner/Lumbra", "/b/runner", "/b/app", "/b/webext", "lib/lumbra");
  EXPECT_TRUE(build.fromBuildTree);
  EXPECT_EQ(build.appLibrary(), fs::path("/b/app/libApp.so"));
  EXPECT_EQ(build.webExtensionDir, fs::path("/b/webext"));

  // Outside the build tree the prefix is the parent of the executable's directory:
  // /opt/lumbra/bin/Lumbra gives /opt/lumbra, and lib/lumbra is appended to it.
  InstallLayout installed =
      InstallLayout::forExecutable("/opt/lumbra/bin/Lumbra", "/b/runner", "/b/app", "/b/webext", "lib/lumbra");
  EXPECT_FALSE(installed.fromBuildTree);
  EXPECT_EQ(installed.appLibrary(), fs::path("/opt/lumbra/lib/lumbra/libApp.so"));
  EXPECT_EQ(installed.webExtensionDir, fs::path("/opt/lumbra/lib/lumbra/webext"));

  // The library directory is taken as given, so a multiarch path with an extra level works in the
  // same way under /usr.
  InstallLayout multiarch = InstallLayout::forExecutable("/usr/bin/Lumbra", "/b/runner", "/b/app", "/b/webext",
                                                         "lib/x86_64-linux-gnu/lumbra");
  EXPECT_EQ(multiarch.appLibrary(), fs::path("/usr/lib/x86_64-linux-gnu/lumbra/libApp.so"));
}

TEST(PluginRegistration, AllPluginsInTheirOrderEachAnsweringItsChannel) {
  ChannelHarness h;
  // The push client and the harness are declared outside the block because the plugins use them
  // until the registry is destroyed.
  PlatformPushClient push;
  PluginEnvironment env;
  env.messenger = &h.host();
  env.pushClient = &push;
  env.webExtensionDir = "/usr/lib/lumbra/webext";
  {
    PluginRegistry registry;
    registerPlugins(registry, env);
    // Comparing vectors checks the order as well as the set, so a new plugin has to be entered
    // here at its place.
    EXPECT_EQ(registry.kinds(),
              (std::vector<std::string>{"device_info", "push_core", "push_messaging", "webview", "local_notifications",
                                        "in_app_review", "package_info", "directories", "url_launcher"}));
    EXPECT_EQ(h.call(names::webview::kChannel, names::webview::kGetWebExtensionDirectory).value(),
              ChannelValue("/usr/lib/lumbra/webext"));
    // One call for each plugin except webview, which was checked just above.
    const std::pair<std::string_view, std::string_view> calls[] = {
        {names::device_info::kChannel, names::device_info::kGetDeviceInfo},
        {names::push_core::kChannel, names::push_core::kGetApps},
        {names::push::kChannel, names::push::kGetToken},
        {names::notifications::kChannel, names::notifications::kInitialize},
        {names::review::kChannel, names::review::kIsAvailable},
        {names::package_info::kChannel, names::package_info::kGetAll},
        {names::directories::kChannel, names::directories::kGetTemporaryDirectory},
        {names::url_launcher::kChannel, names::url_launcher::kCanLaunch},
    };
    for (const auto& [channel, method] : calls) {
      // An error also counts as an answer: getToken fails here because no default app was
      // initialised. The url is meant for canLaunch and is passed to all calls to keep the loop
      // simple.
      EXPECT_NE(h.call(channel, method, ChannelMap{{"url", "https://example.org"}}).kind(),
                MethodReply::Kind::NotImplemented)
          << channel << "." << method;
    }
  }
  // Gone with the registry: the channels fall back to "not implemented".
  EXPECT_EQ(h.call(names::package_info::kChannel, names::package_info::kGetAll).kind(),
            MethodReply::Kind::NotImplemented);
}
