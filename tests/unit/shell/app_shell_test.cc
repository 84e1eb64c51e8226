/*
 * Drives the shell through boot, launch, page events and timeouts, using a page host that records
 * calls and a fake clock instead of real waiting. A test sets the configuration, and a file on
 * disk where one is needed, then boots. The chosen address shows up in state().pendingStartUrl
 * while there is no web view, and in page.loads once one is attached. RunningShell begins after
 * both steps, with its first page requested but not yet reported as loaded.
 */
#include "app/shell/app_shell.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

class FakePageHost : public ShellPageHost {
 public:
  void loadUrl(const std::string& url) override { loads.push_back(url); }
  void reload() override { ++reloads; }
  void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> loads;
  std::vector<std::string> scripts;
  int reloads = 0;
};

SdkBundle bundle(std::string id, std::string localPath = "", std::string remote = "") {
  SdkBundle b;
  b.id = std::move(id);
  // Uses b.id because id has already been moved from. The default path for "main" is
  // "static-sdk-assets/main", the directory putMainFile("main") fills.
  b.localPath = localPath.empty() ? "static-sdk-assets/" + b.id : localPath;
  b.remoteCdnUrl = std::move(remote);
  return b;
}

// Boots against a configuration set directly on the service's observables and
// a mirror nobody listens on, so nothing reaches the network.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(lumbra::testing::services().storage.init());
  }

  std::shared_ptr<AppShell> makeShell(bool serverUp = true) {
    AppShellDeps deps;
    deps.globalState = &globalState;
    deps.sdkManager = &sdkManager;
    deps.variant = &variant;
    // An empty result means the local server is not up. serverUp is captured by value because the
    // shell keeps this function after makeShell has returned.
    deps.bundleUrl = [serverUp](const std::string& dir, const std::string& file) -> std::optional<std::string> {
      if (!serverUp) return std::nullopt;
      return "https://localhost:4443/sdk/" + dir + "/" + file;
    };
    // Reads integrityProblem when the check runs, so a test can set it after the shell is made.
    // The coroutine reaches the fixture through this closure, which must stay alive until the task
    // ends.
    deps.integrityCheck = [this]() -> async::Task<std::optional<std::string>> { co_return integrityProblem; };
    return AppShell::create(std::move(deps));
  }

  void configure(std::vector<SdkBundle> sdks) {
    // The list goes in before the status: a status change can resume a waiting boot inside set(),
    // and that boot would otherwise find the old list.
    globalState.config().set(GlobalConfig{std::move(sdks)});
    globalState.status().set(ConfigStatus::Running);
  }

  void putMainFile(const std::string& dir) {
    auto path = lumbra::testing::services().storage.areaDir(StorageArea::StaticSdkAssets) / dir / "index.html";
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before a boot looks for it.
    std::ofstream(path) << "<html></html>";
  }

  // Declared first, so the fake clock is in place before the services below are constructed and
  // outlives them.
  async::ScopedFakeClock clock;
  GlobalStateService globalState{lumbra::testing::services().storage,
                                 GlobalStateOptions{{"https://127.0.0.1:1/doc"}, {}}};
  SdkManager sdkManager{lumbra::testing::services().storage, ""};
  AppVariant variant;
  std::optional<std::string> integrityProblem;
};

TEST_F(AppShellTest, LaunchesTheFirstBundleFromDiskWhenTheWebViewIsReadyLater) {
  putMainFile("main");
  configure({bundle("main"), bundle("other")});
  auto shell = makeShell();
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().phase, ShellPhase::Running);
  EXPECT_EQ(shell->state().pendingStartUrl, "https://localhost:4443/sdk/main/index.html");
  EXPECT_EQ(shell->contentOrigin(), "https://localhost:4443");

  FakePageHost page;
  bool bridgeRegistered = false;
  // With no web view at boot, the address was only kept. Attaching one registers the bridge, loads
  // the kept address once and clears it, so it cannot be loaded a second time from there.
  async::runUntilDone(shell->webViewCreated(&page, [&] { bridgeRegistered = true; }));
  EXPECT_TRUE(bridgeRegistered);
  EXPECT_EQ(page.loads, (std::vector<std::string>{"https://localhost:4443/sdk/main/index.html"}));
  EXPECT_FALSE(shell->state().pendingStartUrl);
}

TEST_F(AppShellTest, ReentrantBootIsIgnoredAndRetryWorksAfterFailure) {
  globalState.status().set(ConfigStatus::Loading);
  auto shell = makeShell();
  // Spawned, not run until done: the boot stops at its wait for the configuration, and only the
  // status change further down ends it.
  async::spawn(shell->boot());
  EXPECT_TRUE(shell->state().booting);
  async::runUntilDone(shell->boot());  // ignored: the first is still waiting for the configuration
  EXPECT_TRUE(shell->state().booting);

  // The waiting boot finishes inside this call, which is why the checks follow without running the
  // loop or moving the clock.
  globalState.status().set(ConfigStatus::Error);
  EXPECT_FALSE(shell->state().booting);
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);
  EXPECT_EQ(shell->state().errorMessage, "Failed to load configuration");

  putMainFile("main");
  configure({bundle("main")});
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().phase, ShellPhase::Running);
}

TEST_F(AppShellTest, ConfigurationWaitEndsAfterThirtySeconds) {
  globalState.status().set(ConfigStatus::Loading);
  auto shell = makeShell();
  async::spawn(shell->boot());
  // The limit is approached from both sides: still waiting at 29 s, failed at exactly 30 s. Timers
  // that fall due run before advance returns.
  clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(shell->state().phase, ShellPhase::LoadingConfig);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);
  EXPECT_FALSE(shell->state().booting);
}

TEST_F(AppShellTest, RetryWithoutCacheOrNetworkShowsTheConfigurationText) {
  auto shell = makeShell();
  // No status is set and the clock stands still, so retry has to end by itself. Its text differs
  // from the one a boot gives when the status turns to Error.
  async::runUntilDone(shell->retry());
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);
  EXPECT_EQ(shell->state().errorMessage, "No config available. Check your internet connection.");
}

TEST_F(AppShellTest, FailureTexts) {
  configure({});
  auto shell = makeShell();
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().errorMessage, kRestartText);

  configure({bundle("never-downloaded", "", "https://127.0.0.1:1/")});
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().errorMessage, kConnectionText);

  // The undownloadable bundle is still configured, so this boot has two reasons to fail. The
  // security text must win over the connection text.
  integrityProblem = "web view was tampered with";
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().errorMessage, kSecurityText);
}

TEST_F(AppShellTest, DevModeLaunchesDevServersWithoutDownloading) {
  variant.loadFromText(R"({"devServers":{"dash":"http://localhost:5173","other":"http://localhost:5174"}})");
  // An empty list alone ends in kRestartText, as FailureTexts shows. Here the dev servers fill in,
  // and the first of them, "dash", is launched.
  configure({});
  auto shell = makeShell();
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().pendingStartUrl, "http://localhost:5173");

  // With configured bundles the first one is launched, at its dev server when it has one.
  configure({bundle("other"), bundle("dash")});
  async::runUntilDone(shell->boot());
  EXPECT_EQ(shell->state().pendingStartUrl, "http://localhost:5174");
  // A dev server gets the route appended as it is, without the ".html" that bundle files need.
  shell->launch(bundle("dash"), std::nullopt, "/courses");
  EXPECT_EQ(shell->state().pendingStartUrl, "http://localhost:5173/courses");
}

TEST_F(AppShellTest, LaunchRoutesQueriesAndFallbacks) {
  auto shell = makeShell();
  shell->launch(bundle("b"), "x=1");
  EXPECT_EQ(shell->state().pendingStartUrl, "https://localhost:4443/sdk/b/index.html?x=1");
  // The route loses its closing slash and gains ".html", giving the file "/lesson.html". bundleUrl
  // puts its own slash before the file, hence the double slash in the result.
  shell->launch(bundle("b"), "y=2", "/lesson/");
  EXPECT_EQ(shell->state().pendingStartUrl, "https://localhost:4443/sdk/b//lesson.html?y=2");
  shell->launch(bundle("b"), std::nullopt, "/");
  EXPECT_EQ(shell->state().pendingStartUrl, "https://localhost:4443/sdk/b//.html");
  // A route that does not begin with a slash is ignored and the main file is launched.
  shell->launch(bundle("b"), std::nullopt, "no-slash");
  EXPECT_EQ(shell->state().pendingStartUrl, "https://localhost:4443/sdk/b/index.html");

  auto offline = makeShell(/*serverUp=*/false);
  // Without a local address the remote one is used. It already has a query, "?v=3", so "q=1" is
  // joined with "&" and not a second "?".
  offline->launch(bundle("b", "", "https://cdn.example/b/index.html?v=3"), "q=1");
  EXPECT_EQ(offline->state().pendingStartUrl, "https://cdn.example/b/index.html?v=3&q=1");
  offline->launch(bundle("b"));
  EXPECT_EQ(offline->state().phase, ShellPhase::Error);
  EXPECT_EQ(offline->state().errorMessage, kRestartText);
}

class RunningShell : public AppShellTest {
 protected:
  void SetUp() override {
    // Must come first: putMainFile asks the storage service for a directory, and that service is
    // initialised there.
    AppShellTest::SetUp();
    putMainFile("main");
    configure({bundle("main"), bundle("second")});
    shell = makeShell();
    async::runUntilDone(shell->boot());
    async::runUntilDone(shell->webViewCreated(&page, nullptr));
  }
  std::shared_ptr<AppShell> shell;
  FakePageHost page;
};

TEST_F(RunningShell, PageLoadWatchdogFiresAtSixtySeconds) {
  // The 60 s count from the launch in SetUp, and the fake clock has not moved since.
  clock->advance(std::chrono::seconds(59));
  EXPECT_EQ(shell->state().phase, ShellPhase::Running);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);
}

TEST_F(RunningShell, ReadyWatchdogStartsAtTheFirstFinishedLoad) {
  shell->loadFinished("about:blank");
  clock->advance(std::chrono::seconds(30));
  shell->loadFinished("https://localhost:4443/sdk/main/index.html");
  // The page finished at 30 s, so the wait for READY runs out at 45 s, well before this step ends
  // at 70 s.
  clock->advance(std::chrono::seconds(40));            // the page-load watchdog is cancelled
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);  // but no READY within 15 s
  EXPECT_EQ(shell->state().errorMessage, kRestartText);
}

TEST_F(RunningShell, ReadyBeforeLoadFinishedStartsNoWatchdog) {
  shell->readyReceived();
  shell->loadFinished("https://localhost:4443/sdk/main/index.html");
  // Longer than both the 60 s and the 15 s limit, so a shell still running shows that neither
  // watchdog was left armed.
  clock->advance(std::chrono::seconds(120));
  EXPECT_EQ(shell->state().phase, ShellPhase::Running);
  EXPECT_TRUE(shell->state().pageLoaded);
  shell->overlayDone();
  EXPECT_TRUE(shell->state().overlayDismissed);
}

TEST_F(RunningShell, LoadErrorsOfTheMainFrameOnlyFail) {
  shell->loadFailed(false, "image failed", "network", "https://ads.example/x.png");
  // Even a main-frame failure is ignored for about:blank, which is not the application's page.
  shell->loadFailed(true, "ignored", "network", "about:blank");
  EXPECT_EQ(shell->state().phase, ShellPhase::Running);
  shell->loadFailed(true, "Could not connect", "network", "https://localhost:4443/sdk/main/index.html");
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);
}

TEST_F(RunningShell, NavigateAndCloseRelaunchWithAFreshOverlay) {
  shell->readyReceived();
  int launches = shell->state().launchCount;
  shell->navigateRequested(Json{{"sdkId", "second"}});
  EXPECT_EQ(page.loads.back(), "https://localhost:4443/sdk/second/index.html");
  // READY had set pageLoaded, so false here shows that the launch reset it for the new page.
  EXPECT_FALSE(shell->state().pageLoaded);
  // An unknown id falls back to the first bundle, "main", and the route is still applied.
  shell->navigateRequested(Json{{"route", "/courses"}, {"sdkId", "unknown"}});
  EXPECT_EQ(page.loads.back(), "https://localhost:4443/sdk/main//courses.html");
  // A null route is accepted, unlike the wrong types in the next test. Of this call and
  // closeRequested only one launches: four calls add three to launchCount.
  shell->navigateRequested(Json{{"route", nullptr}});
  shell->closeRequested("done");
  EXPECT_EQ(page.loads.back(), "https://localhost:4443/sdk/main/index.html");
  EXPECT_EQ(shell->state().launchCount, launches + 3);

  shell->backPressed();
  // The script tests for the handler before calling it, so a page that defines none raises no
  // error.
  EXPECT_EQ(page.scripts.back(), "if(window.__appNavBackPressed) window.__appNavBackPressed();");
}

TEST_F(RunningShell, NavigateWithAValueOfTheWrongTypeFailsAndLaunchesNothing) {
  shell->readyReceived();
  const int launches = shell->state().launchCount;
  const std::size_t loads = page.loads.size();
  // The first two cases pair a bad value with a usable one. Both fields must be checked before
  // anything is launched, or the good half would take effect before the exception.
  const Json cases[] = {
      Json{{"route", 5}, {"sdkId", "second"}},
      Json{{"route", "/courses"}, {"sdkId", 2}},
      Json{{"sdkId", Json::array({"second"})}},
      Json{{"route", Json{{"path", "/x"}}}},
  };
  for (const Json& navigation : cases)
    EXPECT_THROW(shell->navigateRequested(navigation), std::invalid_argument) << navigation;
  EXPECT_EQ(shell->state().launchCount, launches);
  EXPECT_EQ(page.loads.size(), loads);
  EXPECT_TRUE(shell->state().pageLoaded);
}

TEST_F(RunningShell, NothingChangesAfterDispose) {
  shell->dispose();
  // The page never finished loading, so its 60 s watchdog was still running at dispose. Passing
  // that mark must no longer turn the phase to Error.
  clock->advance(std::chrono::seconds(120));
  EXPECT_EQ(shell->state().phase, ShellPhase::Running);
}

}  // namespace
