// Application links on the library's side: which texts the link service
// takes, the order of its start (listen, then take the link the program kept,
// then complete) on which GET_APP_LINK waits, and the whole way from the
// program's link channel (the runner's own code) over the C hand-over to the
// service and, as APP_LINK_RECEIVED, into the page.
#include "app/store/app_link_service.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/actions/system_actions.h"
#include "app/bridge/bridge_handler.h"
#include "app/device/process_exit.h"
#include "app/device/system_chrome.h"
#include "app/platform/native/app_link_events.h"
#include "app/shell/app_shell.h"
#include "app/store/global_state_service.h"
#include "lumbra/build_settings.h"
#include "protocol/app_link_names.h"
#include "runner/app_link_channel.h"
#include "support/fake_bridge_page.h"
#include "support/fake_runner.h"
#include "support/log_lines.h"
#include "support/test_services.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace names = lumbra::channels::names::app_link;

namespace {

const std::string kScheme(build::kUrlScheme);
constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";

// A link source whose earlier link the test hands over when it wants.
struct ManualSource {
  AppLinkService::LinkHandler onLink;
  async::Completer<std::optional<std::string>> earlier;
  int listens = 0;

  AppLinkService::LinkSource source() {
    return [this](AppLinkService::LinkHandler handler) -> async::Task<std::optional<std::string>> {
      ++listens;
      onLink = std::move(handler);
      return wait(earlier);
    };
  }
  static async::Task<std::optional<std::string>> wait(async::Completer<std::optional<std::string>> done) {
    co_return co_await done.wait();
  }
};

// GET_APP_LINK through the dispatcher, against the given service.
class AppLinkActions {
 public:
  explicit AppLinkActions(AppLinkService& links) {
    ActionTableBuilder builder;
    registerSystemActions(builder, {m_chrome, links, m_exit, [] { return std::shared_ptr<AppShell>(); }});
    m_handler = BridgeHandler::create(m_page, {}, builder.build());
  }
  async::Task<Json> getAppLink(bool consume) {
    Json message{{"action", "GET_APP_LINK"}, {"payload", {{"consume", consume}}}};
    return m_handler->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame));
  }

 private:
  SystemChrome m_chrome;
  ProcessExit m_exit{{}, [](int) {}};
  std::shared_ptr<lumbra::testing::FakeBridgePage> m_page = std::make_shared<lumbra::testing::FakeBridgePage>();
  std::shared_ptr<BridgeHandler> m_handler;
};

// Runs `task` on the loop and says whether it has finished, and with what.
struct Running {
  bool done = false;
  Json answer;
};
async::Task<void> runInto(async::Task<Json> task, std::shared_ptr<Running> out) {
  out->answer = co_await std::move(task);
  out->done = true;
}

}  // namespace

TEST(AppLinkService, TakesLinksOfTheBuildSchemeAndLogsThemByHostOnly) {
  lumbra::testing::LogCapture log;
  AppLinkService links(kScheme);
  std::vector<std::string> forwarded;
  links.setListener([&](const std::string& url) { forwarded.push_back(url); });

  EXPECT_EQ(links.receive(kScheme + "://course/7?code=s3cret"), AppLinkService::Verdict::Accepted);
  const struct {
    std::string text;
    std::string reason;
  } refused[] = {
      {"https://elsewhere.example/?code=s3cret", "scheme \"https\" is not \"" + kScheme + "\""},
      {"file:///etc/passwd", "scheme \"file\""},
      {"javascript:alert(1)", "scheme \"javascript\""},
      {"course/7", "not an absolute URI"},
      {"", "empty"},
      {kScheme + "://course/\n7", "has spaces or control codes"},
      // GLib takes the authority apart at the first "@": "s3cret@course" would be the host.
      {kScheme + "://code@s3cret@course/7", "its host is no host name"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links.receive(c.text), AppLinkService::Verdict::Refused);
  }
  // The refused texts changed nothing.
  EXPECT_EQ(links.url(), kScheme + "://course/7?code=s3cret");
  EXPECT_TRUE(links.receivedAt().has_value());
  EXPECT_EQ(forwarded, std::vector<std::string>{kScheme + "://course/7?code=s3cret"});

  const std::vector<std::string> lines = log.lines();
  EXPECT_THAT(lines, Contains("AppLink [INF] Link received for " + kScheme + "://course"));
  for (const auto& c : refused)
    EXPECT_THAT(lines, Contains(HasSubstr("AppLink [WRN] A link was refused (" + c.reason)));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("s3cret"))));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("elsewhere.example"))));
}

// A host may be percent-encoded; decoded for the log it could start a line of
// its own ("%0A") or hold what a host name never holds.
TEST(AppLinkService, TheLoggedHostStaysAsTheLinkEncodesIt) {
  lumbra::testing::LogCapture log;
  AppLinkService links(kScheme);
  const std::string forged = "x%0A09%3A30%3A00.125%20Bridge%20%5BERR%5D%20forged";
  ASSERT_EQ(links.receive(kScheme + "://" + forged + "/path"), AppLinkService::Verdict::Accepted);
  ASSERT_EQ(links.receive(kScheme + "://us%40er%3Ahost/"), AppLinkService::Verdict::Accepted);
  const std::vector<std::string> lines = log.lines();
  EXPECT_THAT(lines, Contains("AppLink [INF] Link received for " + kScheme + "://" + forged));
  EXPECT_THAT(lines, Contains("AppLink [INF] Link received for " + kScheme + "://us%40er%3Ahost"));
  EXPECT_EQ(lines.size(), 2u);  // one line per link, none of the link's own
}

TEST(AppLinkService, GetAppLinkWaitsUntilTheLinkOfTheStartIsHandedOver) {
  AppLinkService links(kScheme);
  ManualSource source;
  AppLinkActions actions(links);
  links.start(source.source());
  EXPECT_EQ(source.listens, 1);

  auto early = std::make_shared<Running>();
  async::spawn(runInto(actions.getAppLink(false), early));
  async::drainLoop();
  EXPECT_FALSE(early->done) << "answered before the link of the start was handed over";

  source.earlier.resolve(kScheme + "://course/start");
  async::drainLoop();
  ASSERT_TRUE(early->done);
  EXPECT_EQ(early->answer["url"], kScheme + "://course/start");
  EXPECT_TRUE(early->answer["receivedAt"].is_string());

  // A link that arrives later replaces it; consuming empties the service.
  source.onLink(kScheme + "://course/later");
  Json later = async::runUntilDone(actions.getAppLink(true));
  EXPECT_EQ(later["url"], kScheme + "://course/later");
  Json empty = async::runUntilDone(actions.getAppLink(false));
  EXPECT_EQ(empty, Json({{"success", true}, {"url", nullptr}, {"receivedAt", nullptr}}));

  links.start(source.source());  // once only
  EXPECT_EQ(source.listens, 1);
}

TEST(AppLinkService, TheStartCompletesWhenTheSourceFailsOrHandsOverAnOlderLink) {
  {
    lumbra::testing::LogCapture log;
    AppLinkService links(kScheme);
    links.start([](AppLinkService::LinkHandler) -> async::Task<std::optional<std::string>> {
      throw std::runtime_error("no program");
      co_return std::nullopt;
    });
    async::runUntilDone(links.started());
    EXPECT_FALSE(links.url().has_value());
    EXPECT_THAT(log.lines(), Contains("AppLink [ERR] Could not ask for the link of the start: no program"));
  }
  {
    // The program hands over only what came before the listener: a link that
    // came through the listener meanwhile is the newer one.
    AppLinkService links(kScheme);
    ManualSource source;
    links.start(source.source());
    source.onLink(kScheme + "://course/new");
    source.earlier.resolve(kScheme + "://course/old");
    async::runUntilDone(links.started());
    EXPECT_EQ(links.url(), kScheme + "://course/new");
  }
  {
    // A text the program should never have passed on is refused at the start too.
    AppLinkService links(kScheme);
    ManualSource source;
    links.start(source.source());
    source.earlier.resolve(std::optional<std::string>("https://elsewhere.example/"));
    async::runUntilDone(links.started());
    EXPECT_FALSE(links.url().has_value());
  }
  {
    AppLinkService links(kScheme);
    links.start();  // no source: nothing to wait for
    async::runUntilDone(links.started());
    EXPECT_FALSE(links.url().has_value());
  }
}

// The runner's own link channel on the program's end of the C hand-over, the
// library's channel end and the service on the other.
class AppLinkChannels : public ::testing::Test {
 protected:
  void startService() {
    links.start([this](AppLinkService::LinkHandler onLink) { return events.listen(std::move(onLink)); });
    async::runUntilDone(links.started());
  }

  lumbra::testing::FakeRunner runner;
  runner::AppLinkChannel program{runner.harness().host(), AppLinkFilter(kScheme)};
  AppLinkEvents events;
  AppLinkService links{kScheme};
};

TEST_F(AppLinkChannels, TheLinkOfTheStartAndEveryLaterOneReachTheService) {
  std::vector<std::string> forwarded;
  links.setListener([&](const std::string& url) { forwarded.push_back(url); });
  // Before the library listens, the program keeps the newest link.
  program.offer(kScheme + "://course/first");
  program.offer(kScheme + "://course/start");
  startService();
  EXPECT_EQ(links.url(), kScheme + "://course/start");
  EXPECT_FALSE(program.pendingLink().has_value());

  // From now on each link is delivered at once.
  program.offer(kScheme + "://course/second");
  EXPECT_EQ(links.url(), kScheme + "://course/second");
  EXPECT_FALSE(program.pendingLink().has_value());
  EXPECT_EQ(forwarded, (std::vector<std::string>{kScheme + "://course/start", kScheme + "://course/second"}));
}

TEST_F(AppLinkChannels, WhatAProgramMustNotSendIsRefused) {
  lumbra::testing::LogCapture log;
  startService();
  const struct {
    channels::ChannelValue arguments;
    channels::MethodReply::Kind reply;
  } cases[] = {
      {channels::ChannelMap{{"url", "https://elsewhere.example/"}}, channels::MethodReply::Kind::Success},
      {channels::ChannelMap{{"url", 7}}, channels::MethodReply::Kind::Error},
      {channels::ChannelMap{{"link", kScheme + "://course"}}, channels::MethodReply::Kind::Error},
      {channels::ChannelValue(kScheme + "://course"), channels::MethodReply::Kind::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.debugString());
    EXPECT_EQ(runner.callLibrary(names::kEventsChannel, names::kOnAppLink, c.arguments).kind(), c.reply);
  }
  EXPECT_EQ(runner.callLibrary(names::kEventsChannel, "onLinks").kind(), channels::MethodReply::Kind::NotImplemented);
  EXPECT_FALSE(links.url().has_value());
  EXPECT_THAT(log.lines(), Contains("AppLink [WRN] A link was refused (scheme \"https\" is not \"" + kScheme + "\")"));
}

TEST(AppLinkEvents, WithoutTheProgramsChannelTheStartCompletesWithAWarning) {
  lumbra::testing::FakeRunner runner;  // answers nothing
  lumbra::testing::LogCapture log;
  AppLinkEvents events;
  AppLinkService links(kScheme);
  links.start([&](AppLinkService::LinkHandler onLink) { return events.listen(std::move(onLink)); });
  async::runUntilDone(links.started());
  EXPECT_FALSE(links.url().has_value());
  EXPECT_THAT(log.lines(),
              Contains("AppLink [WRN] " + std::string(names::kChannel) + " not available on this platform"));

  runner.fail(std::string(names::kChannel), std::string(names::kGetInitialLink), "busy", "try later");
  AppLinkService again(kScheme);
  again.start([&](AppLinkService::LinkHandler onLink) { return events.listen(std::move(onLink)); });
  async::runUntilDone(again.started());
  EXPECT_THAT(log.lines(), Contains("AppLink [ERR] Failed to get the initial link: busy: try later"));
}

// The shell passes each link on to the page once the page has its bridge;
// before that GET_APP_LINK is the page's way to it.
TEST(AppLinkService, ALinkReachesThePageAsAppLinkReceivedOnceItHasItsBridge) {
  AppLinkService links(kScheme);
  links.start();
  // A configuration that failed: the boot ends on the error screen at once.
  GlobalStateService globalState{lumbra::testing::services().storage,
                                 GlobalStateOptions{{"https://127.0.0.1:1/doc"}, {}}};
  globalState.status().set(ConfigStatus::Error);
  AppShellDeps deps;
  deps.globalState = &globalState;
  deps.links = &links;
  auto shell = AppShell::create(std::move(deps));
  shell->initialise();

  links.receive(kScheme + "://course/early");  // no page yet: kept for GET_APP_LINK
  auto page = std::make_shared<lumbra::testing::FakeBridgePage>();
  shell->setBridgeHandler(BridgeHandler::create(page, {}, ActionTableBuilder().build()));
  links.receive(kScheme + "://course/late");
  ASSERT_EQ(page->scripts.size(), 1u);
  EXPECT_THAT(page->scripts[0],
              HasSubstr(R"({"action":"APP_LINK_RECEIVED","payload":{"url":")" + kScheme + R"(://course/late"}})"));

  shell->dispose();
  links.receive(kScheme + "://course/after");
  EXPECT_EQ(page->scripts.size(), 1u);
}
