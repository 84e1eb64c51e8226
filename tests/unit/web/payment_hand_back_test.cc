// The shell web page reaching the end of a checkout: the policy cancels the
// navigation, and the hand-back relaunches the web application with the
// outcome (or reloads it when there is no bundle to launch).
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/shell/app_shell.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "app/web/navigation_policy.h"
#include "app/web/payment_outcome.h"
#include "support/pump_loop.h"
#include "support/test_http_server.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
namespace fs = std::filesystem;

namespace {

// What the bundleUrl function in SetUp builds for the folder "main" and the file index.html. The
// two have to change together, or the first check in SetUp fails.
constexpr const char* kStart = "https://localhost:4443/sdk/main/index.html";

// Takes the place of the web view and only notes what the shell asks of it, so the tests can tell
// a relaunch (a new load) from a reload.
class FakePageHost : public ShellPageHost {
 public:
  void loadUrl(const std::string& url) override { loads.push_back(url); }
  void reload() override { ++reloads; }
  void evaluateJavaScript(const std::string&) override {}
  std::vector<std::string> loads;
  int reloads = 0;
};

// Brings up a shell with one bundle and its first page loaded. Each test therefore begins with
// exactly one entry in page.loads and no reloads, and the checks count from there.
class PaymentHandBack : public ::testing::Test {
 protected:
  void SetUp() override {
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(lumbra::testing::services().storage.init());
    // The folder "main" in this storage area is the one that the bundle's localPath names below.
    auto index = lumbra::testing::services().storage.areaDir(StorageArea::StaticSdkAssets) / "main" / "index.html";
    fs::create_directories(index.parent_path());
    std::ofstream(index) << "<html></html>";

    SdkBundle bundle;
    bundle.id = "main";
    bundle.localPath = "static-sdk-assets/main";
    // Configuration and status are set before the shell exists, so it finds a running
    // configuration with a bundle when it is initialised.
    globalState.config().set(GlobalConfig{{bundle}});
    globalState.status().set(ConfigStatus::Running);

    AppShellDeps deps;
    // The shell gets plain pointers to members of this fixture, so they have to outlive it.
    deps.globalState = &globalState;
    deps.sdkManager = &sdkManager;
    deps.variant = &variant;
    deps.bundleUrl = [](const std::string& dir, const std::string& file) -> std::optional<std::string> {
      return "https://localhost:4443/sdk/" + dir + "/" + file;
    };
    shell = AppShell::create(std::move(deps));
    shell->initialise();
    // Lets the work that initialise() queued finish before the page is attached.
    async::drainLoop();
    async::runUntilDone(shell->webViewCreated(&page, [] {}));
    ASSERT_EQ(page.loads, std::vector<std::string>{kStart});
  }
  // Members are destroyed in reverse order, so page goes before shell. Disposing here ends the
  // shell's work while everything it points to is still alive.
  void TearDown() override { shell->dispose(); }

  // The shell page's policy for a main-frame navigation, then the hand-back it started.
  void navigate(const std::string& url) {
    // The hooks the shell web page gives the policy.
    ShellPolicyHooks hooks;
    // The hook cannot wait, so the hand-back is only started here. The pump loop below gives it
    // time to finish.
    hooks.handBack = [this](const std::string& u) { async::spawn(paymentRedirectHandBack(shell, u)); };
    EXPECT_EQ(shellPolicy({url, true}, hooks), NavigationDecision::Cancel);
    // SetUp left one load, so a sum above 1 means that a relaunch or a reload has arrived. Before
    // a second call in the same test, loads must be cut back to one entry, or this would be true
    // at once.
    ASSERT_TRUE(test::pumpUntil([&] { return page.loads.size() + page.reloads > 1; })) << url;
  }

  // Declared first so that the fake clock is in place before the other members are made and goes
  // only after they are gone.
  async::ScopedFakeClock clock;
  GlobalStateService globalState{lumbra::testing::services().storage,
                                 GlobalStateOptions{{"https://127.0.0.1:1/doc"}, {}}};
  SdkManager sdkManager{lumbra::testing::services().storage, ""};
  AppVariant variant;
  std::shared_ptr<AppShell> shell;
  FakePageHost page;
};

TEST_F(PaymentHandBack, RelaunchesWithTheOutcomeOfTheAddress) {
  const struct {
    std::string url;
    std::string relaunch;
  } cases[] = {
      {"https://learn.example/Order-Confirmation?ids=3,4&totalOrderAmount=12.5",
       std::string(kStart) + "?vl_pay_status=success&vl_order_ids=3%2C4&vl_order_amount=12.5"},
      {"https://learn.example/checkout/failed?x=1", std::string(kStart) + "?vl_pay_status=failed"},
      {"https://learn.example/cart?next=/checkout/failed", std::string(kStart) + "?vl_pay_status=failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Keeps the first load and drops the relaunch of the previous case, as navigate() needs.
    page.loads.resize(1);
    navigate(c.url);
    EXPECT_EQ(page.loads.back(), c.relaunch);
    EXPECT_FALSE(shell->state().pageLoaded);  // the relaunch covers the page with the overlay again
  }
}

// The callback address does not carry the result itself. The hand-back requests it, and the
// redirect in the answer is read as the outcome: order=ok leads to a confirmation with ids=77 and
// so to success. The plain answer to order=pending has no redirect and counts as failed.
TEST_F(PaymentHandBack, TheCallbackIsFinalizedAndItsRedirectDecides) {
  test::TestHttpServer server;
  server.handle("/payment/process-payment-callback", [](const test::TestRequest& r) {
    if (r.query == "order=ok") return test::TestResponse::redirect("https://learn.example/order-confirmation?ids=77");
    return test::TestResponse::text("accepted");
  });
  navigate(server.url("/payment/process-payment-callback?order=ok"));
  EXPECT_EQ(page.loads.back(), std::string(kStart) + "?vl_pay_status=success&vl_order_ids=77");

  page.loads.resize(1);
  navigate(server.url("/payment/process-payment-callback?order=pending"));
  EXPECT_EQ(page.loads.back(), std::string(kStart) + "?vl_pay_status=failed");
  // One request for each of the two navigations: the callback is not sent twice.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(PaymentHandBack, WithoutBundlesThePageIsReloaded) {
  // Emptied after the shell has started, so the hand-back must look at the current configuration
  // and not at the one the shell began with.
  globalState.config().set(GlobalConfig{});
  navigate("https://learn.example/order-confirmation?ids=1");
  EXPECT_EQ(page.reloads, 1);
  // The reload replaces the relaunch: the only load is still the one from SetUp.
  EXPECT_EQ(page.loads.size(), 1u);
}

TEST_F(PaymentHandBack, NoOutcomeRelaunchesWithoutQuery) {
  // Called directly because the policy would allow this address and navigate() expects a cancel.
  // The web application starts again at its plain address, without a payment status.
  async::runUntilDone(paymentRedirectHandBack(shell, "https://learn.example/somewhere"));
  EXPECT_EQ(page.loads, (std::vector<std::string>{kStart, kStart}));
}

TEST_F(PaymentHandBack, NothingHappensOnceTheShellIsGone) {
  // TearDown disposes the shell once more, so dispose() has to bear a second call.
  shell->dispose();
  async::runUntilDone(paymentRedirectHandBack(shell, "https://learn.example/order-confirmation?ids=1"));
  EXPECT_EQ(page.loads.size(), 1u);
  EXPECT_EQ(page.reloads, 0);
}

}  // namespace
