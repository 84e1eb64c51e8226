// Application links (deep links) on the program's side: which texts are taken
// for a link of the build's scheme, how a link waits for the library and is
// handed over once, and the three ways a link reaches the running program:
// its own command line, a second start's command line, and D-Bus (Open, also
// when the bus has to start the program, as `gio open` does). And then the
// whole way to the page: the demo course asks GET_APP_LINK when it starts and
// listens for APP_LINK_RECEIVED, and writes what it got to its console, which
// the shell keeps in its log.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/app_link_filter.h"
#include "lumbra/build_settings.h"
#include "protocol/app_link_names.h"
#include "runner/app_link_channel.h"
#include "support/channel_harness.h"
#include "support/demo_platform_process.h"
#include "support/log_files.h"
#include "support/session_bus.h"
#include "support/spawned_program.h"
#include "toolkit/channels/method_channel.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumbra::AppLinkFilter;
using lumbra::runner::AppLinkChannel;
using lumbra::test::SpawnedProgram;
namespace names = lumbra::channels::names::app_link;
namespace channels = lumbra::channels;

namespace {

const std::string kAppId(lumbra::build::kAppId);
const std::string kScheme(lumbra::build::kUrlScheme);

std::string shellBinary() { return lumbra::test::binaryDir() + "/runner/Lumbra"; }

struct FilterCase {
  std::string text;
  std::optional<std::string> refusal;  // a part of the reason; nothing: accepted
};

}  // namespace

TEST(AppLinkFilter, TakesAbsoluteUrisOfTheBuildSchemeOnly) {
  AppLinkFilter filter("lumbra");
  const std::vector<FilterCase> cases = {
      {"lumbra://course/42", std::nullopt},
      {"lumbra://course/42?lesson=3&t=1#notes", std::nullopt},
      {"LUMBRA://course/42", std::nullopt},  // schemes compare without case
      {"lumbra:course", std::nullopt},
      {"lumbra://course/caf%C3%A9", std::nullopt},
      {"https://lumbra.example/course/42", "scheme \"https\" is not \"lumbra\""},
      {"file:///etc/passwd", "scheme \"file\""},
      {"lumbrax://course", "scheme \"lumbrax\""},
      {"javascript:alert(1)", "scheme \"javascript\""},
      {"course/42", "not an absolute URI"},
      {"/home/learner/notes.txt", "not an absolute URI"},
      {"--version", "not an absolute URI"},
      {"", "empty"},
      {"lumbra://course/4 2", "spaces or control codes"},
      {"lumbra://course/\n42", "spaces or control codes"},
      {"lumbra://course/%zz", "not an absolute URI"},
      {std::string("lumbra://c\xff"), "not UTF-8"},
      {"lumbra://course/" + std::string(AppLinkFilter::kMaximumLength, 'a'), "longer than"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::optional<std::string> refusal = filter.refusal(c.text);
    if (!c.refusal) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_NE(refusal->find(*c.refusal), std::string::npos) << *refusal;
    }
  }
}

TEST(AppLinkFilter, DescribesALinkByItsSchemeAndHostOnly) {
  EXPECT_EQ(AppLinkFilter::describe("lumbra://sign-in/callback?code=s3cret#x"), "lumbra://sign-in");
  EXPECT_EQ(AppLinkFilter::describe("lumbra:course/42"), "lumbra:");
}

// The library's end of the events channel, as the library will install it.
class LibraryListener {
 public:
  explicit LibraryListener(channels::BinaryMessenger& library)
      : m_channel(library, std::string(names::kEventsChannel)) {
    m_channel.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResponder out) {
      if (call.method != names::kOnAppLink) return out.notImplemented();
      const channels::ChannelValue* url = call.arguments.map().find("url");
      links.push_back(url && url->ifString() ? *url->ifString() : "<no url>");
      out.success();
    });
  }
  ~LibraryListener() { m_channel.setMethodCallHandler(nullptr); }
  std::vector<std::string> links;

 private:
  channels::MethodChannel m_channel;
};

static std::optional<std::string> initialLink(lumbra::testing::ChannelHarness& h) {
  channels::MethodReply reply = h.call(names::kChannel, names::kGetInitialLink);
  EXPECT_EQ(reply.kind(), channels::MethodReply::Kind::Success);
  const std::string* text = reply.value().ifString();
  if (!text) {
    EXPECT_TRUE(reply.value().isNull());
    return std::nullopt;
  }
  return *text;
}

TEST(AppLinkChannel, KeepsTheNewestLinkUntilTheLibraryListensAndHandsItOverOnce) {
  lumbra::testing::ChannelHarness h;
  AppLinkChannel links(h.host(), AppLinkFilter(kScheme));
  EXPECT_EQ(initialLink(h), std::nullopt);

  EXPECT_EQ(links.offer(kScheme + "://course/1"), AppLinkChannel::Verdict::Accepted);
  EXPECT_EQ(links.offer(kScheme + "://course/2"), AppLinkChannel::Verdict::Accepted);
  EXPECT_EQ(links.offer("https://elsewhere.example/"), AppLinkChannel::Verdict::Refused);
  // The library keeps one last link; the newest one is it.
  EXPECT_EQ(initialLink(h), kScheme + "://course/2");
  EXPECT_EQ(initialLink(h), std::nullopt);

  LibraryListener library(h.library());
  EXPECT_EQ(links.offer(kScheme + "://course/3"), AppLinkChannel::Verdict::Accepted);
  EXPECT_EQ(links.offer("file:///etc/shadow"), AppLinkChannel::Verdict::Refused);
  EXPECT_EQ(library.links, std::vector<std::string>{kScheme + "://course/3"});
  EXPECT_EQ(initialLink(h), std::nullopt);  // delivered, so not handed over again
  EXPECT_EQ(h.call(names::kChannel, "getLinks").kind(), channels::MethodReply::Kind::NotImplemented);
}

TEST(AppLinkChannel, ALinkDeliveredAfterAnEarlierOneWaitedIsNotOverwrittenByIt) {
  lumbra::testing::ChannelHarness h;
  AppLinkChannel links(h.host(), AppLinkFilter(kScheme));
  links.offer(kScheme + "://old");
  LibraryListener library(h.library());
  links.offer(kScheme + "://new");
  EXPECT_EQ(library.links, std::vector<std::string>{kScheme + "://new"});
  // Handing "old" over now would make it the library's last link.
  EXPECT_EQ(initialLink(h), std::nullopt);
}

namespace {

// org.freedesktop.Application.Open on the running copy, as the desktop calls it.
bool openOverDBus(const std::vector<std::string>& uris) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kAppId.c_str(), lumbra::test::applicationObjectPath(kAppId).c_str(), "org.freedesktop.Application", "Open",
      g_variant_new("(asa{sv})", &list, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    ADD_FAILURE() << "Open: " << error->message;
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

void quit(SpawnedProgram& shell) {
  ASSERT_TRUE(lumbra::test::activateApplicationAction(kAppId, "quit"));
  ASSERT_TRUE(shell.waitForExit(30s));
  EXPECT_TRUE(shell.exitedNormally());
  EXPECT_EQ(shell.exitStatus(), 0);
}

std::string received(const std::string& host) { return "Lumbra: link received for " + kScheme + "://" + host; }

const std::string kReadyLine = "Lumbra: web application ready";

// The shell's log as text, read with the log reader the package ships.
std::string shellLog() {
  SpawnedProgram reader(
      {lumbra::test::binaryDir() + "/tools/logreader/lumbra-logs", lumbra::testing::logRoot().string()});
  if (!reader.waitForExit(30s)) return "";
  return reader.output();
}

// What the demo course wrote when it got a link; the log has it within the
// log's flush delay.
bool pageSaw(const std::string& what) {
  return lumbra::test::waitFor([&] { return shellLog().find("SDK: Demo course: " + what) != std::string::npos; }, 60s);
}

}  // namespace

TEST(RunnerLinks, LinksReachTheFirstCopyFromItsCommandLineASecondStartAndDBus) {
  SpawnedProgram first({shellBinary(), kScheme + "://course-1/lesson?code=s3cret"});
  ASSERT_TRUE(first.started()) << first.startError();
  ASSERT_TRUE(first.waitForOutput(received("course-1"), 60s)) << first.output() << first.errors();

  SpawnedProgram second({shellBinary(), kScheme + "://course-2/lesson/7", "https://elsewhere.example/", "notes.txt"});
  ASSERT_TRUE(second.waitForExit(60s));
  EXPECT_TRUE(second.exitedNormally());
  EXPECT_EQ(second.exitStatus(), 0);
  EXPECT_EQ(second.output(), "");
  EXPECT_TRUE(first.waitForOutput(received("course-2"), 30s)) << first.output();
  EXPECT_TRUE(first.waitForErrors("a link was refused (scheme \"https\" is not \"" + kScheme + "\")", 30s))
      << first.errors();
  EXPECT_TRUE(first.waitForErrors("a link was refused (not an absolute URI)", 30s)) << first.errors();

  ASSERT_TRUE(openOverDBus({kScheme + "://course-4", "file:///etc/passwd"}));
  EXPECT_TRUE(first.waitForOutput(received("course-4"), 30s)) << first.output();
  EXPECT_TRUE(first.waitForErrors("a link was refused (scheme \"file\"", 30s)) << first.errors();

  // What a link may carry for its user alone is never logged.
  EXPECT_EQ(first.output().find("s3cret"), std::string::npos);
  EXPECT_EQ(first.errors().find("s3cret"), std::string::npos);
  EXPECT_EQ(first.errors().find("elsewhere.example"), std::string::npos);
  quit(first);
}

// The link a second start brings reaches the page of the first as
// APP_LINK_RECEIVED; the link of the first start came before its page
// loaded, and GET_APP_LINK answers it.
TEST(RunnerLinks, TheLinkOfTheStartAndTheLinkOfASecondStartReachThePage) {
  lumbra::test::DemoPlatformProcess demo;
  ASSERT_TRUE(demo.ready()) << "the demo platform did not start (is its port taken?): " << demo.log();
  SpawnedProgram first({shellBinary(), kScheme + "://course-1/start?code=s3cret"});
  ASSERT_TRUE(first.started()) << first.startError();
  ASSERT_TRUE(first.waitForOutput(kReadyLine, 120s)) << first.output() << first.errors();
  EXPECT_TRUE(pageSaw("opened with link " + kScheme + "://course-1/start")) << shellLog();

  SpawnedProgram second({shellBinary(), kScheme + "://course-2/lesson/7"});
  ASSERT_TRUE(second.waitForExit(60s));
  EXPECT_EQ(second.exitStatus(), 0);
  EXPECT_TRUE(pageSaw("link received " + kScheme + "://course-2/lesson/7")) << shellLog();

  // The library logged each link by scheme and host, and no sign-in code.
  const std::string log = shellLog();
  EXPECT_NE(log.find("AppLink [INF] Link received for " + kScheme + "://course-2"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  quit(first);
}

namespace {

bool reloadBusConfig() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

}  // namespace

// The package's desktop file and D-Bus service, installed for this session's
// user: `gio open` finds the program by the link's scheme, the bus starts it
// with the link, and its page opens with it.
TEST(RunnerLinks, GioOpenStartsTheProgramThroughDBusActivationWithTheLink) {
  lumbra::test::DemoPlatformProcess demo;
  ASSERT_TRUE(demo.ready()) << "the demo platform did not start (is its port taken?): " << demo.log();
  fs::path data(g_get_user_data_dir());
  fs::create_directories(data / "applications");
  fs::create_directories(data / "dbus-1" / "services");
  fs::copy_file(lumbra::test::binaryDir() + "/packaging/" + kAppId + ".desktop",
                data / "applications" / (kAppId + ".desktop"), fs::copy_options::overwrite_existing);
  fs::path out = fs::path(g_get_tmp_dir()) / "activated.out";
  fs::path err = fs::path(g_get_tmp_dir()) / "activated.err";
  {
    // As the package's service file, with the output kept for the test. The
    // bus starts the program with its own environment: a sanitizer build's
    // runtime, preloaded into this test, is handed on by hand.
    const char* preload = g_getenv("LD_PRELOAD");
    const std::string withPreload = preload && *preload ? "LD_PRELOAD=" + std::string(preload) + " " : "";
    std::ofstream service(data / "dbus-1" / "services" / (kAppId + ".service"));
    service << "[D-BUS Service]\nName=" << kAppId << "\nExec=/bin/sh -c '" << withPreload << "exec " << shellBinary()
            << " --gapplication-service >" << out.string() << " 2>" << err.string() << "'\n";
  }
  SpawnedProgram index({"update-desktop-database", (data / "applications").string()});
  ASSERT_TRUE(index.waitForExit(30s));
  ASSERT_TRUE(reloadBusConfig());
  ASSERT_FALSE(lumbra::test::busNameHasOwner(kAppId));

  // GLib takes a desktop file only when its Exec program is on the PATH.
  const std::string path = lumbra::test::binaryDir() + "/runner:" + g_getenv("PATH");
  SpawnedProgram open({"gio", "open", kScheme + "://course-3/unit/1"}, {{"PATH", path}});
  ASSERT_TRUE(open.waitForExit(60s));
  EXPECT_EQ(open.exitStatus(), 0) << open.errors();
  ASSERT_TRUE(lumbra::test::waitFor([] { return lumbra::test::busNameHasOwner(kAppId); }, 60s))
      << "the bus did not start the program: " << open.errors() << lumbra::test::readText(err);
  EXPECT_TRUE(lumbra::test::waitFor(
      [&] { return lumbra::test::readText(out).find(received("course-3")) != std::string::npos; }, 60s))
      << lumbra::test::readText(out) << lumbra::test::readText(err);
  EXPECT_TRUE(
      lumbra::test::waitFor([&] { return lumbra::test::readText(out).find(kReadyLine) != std::string::npos; }, 120s))
      << lumbra::test::readText(out) << lumbra::test::readText(err);
  EXPECT_TRUE(pageSaw("opened with link " + kScheme + "://course-3/unit/1")) << shellLog();

  ASSERT_TRUE(lumbra::test::activateApplicationAction(kAppId, "quit"));
  EXPECT_TRUE(lumbra::test::waitFor([] { return !lumbra::test::busNameHasOwner(kAppId); }, 30s));
}
