/*
 * Pins down how the payment page model turns web view events into what the screen shows and which
 * outcome it reports. Each test builds a model through the fixture, feeds it load or leave events
 * by hand, and reads back the overlay, progress bar, error view or leave state. Outcomes arrive
 * through the callback given at construction, so one list records their order even when a page and
 * a popup both report.
 */
#include "app/web/payment_page_model.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_lines.h"

using namespace lumbra;
using ::testing::ElementsAre;

namespace {

class Model : public ::testing::Test {
 protected:
  PaymentPageModel make(PaymentPageRole role) {
    // The callback captures the fixture, so a model must not outlive it; the tests keep theirs as
    // locals. GoogleTest builds a new fixture for each test, so the list starts empty.
    return PaymentPageModel(role, [this](const std::string& outcome) { outcomes.push_back(outcome); });
  }
  std::vector<std::string> outcomes;
};

TEST_F(Model, FirstLoadThenANavigationShowsTheBarFromFivePercentWithoutTheOverlay) {
  auto m = make(PaymentPageRole::PaymentPage);
  m.showWebView(std::nullopt);
  EXPECT_TRUE(m.overlayVisible());
  m.loadStarted("https://pay.example/start");
  EXPECT_EQ(m.state().progress, 0);  // nothing had loaded yet
  m.progressChanged(40);
  EXPECT_TRUE(m.progressVisible());
  EXPECT_TRUE(m.overlayVisible());
  m.loadFinished("https://pay.example/start");
  EXPECT_FALSE(m.overlayVisible());
  EXPECT_FALSE(m.progressVisible());

  // With one load finished, a further navigation restarts the bar at 0.05 instead of 0 and leaves
  // the overlay down, unlike the first load above.
  m.loadStarted("https://pay.example/next");
  EXPECT_DOUBLE_EQ(m.state().progress, 0.05);
  EXPECT_TRUE(m.progressVisible());
  EXPECT_FALSE(m.overlayVisible());
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(Model, ProgressAboveNinetyNineCountsAsLoaded) {
  auto m = make(PaymentPageRole::PaymentPage);
  // The threshold is strict: 99 is still loading, and 100 completes the load without any
  // loadFinished call.
  m.progressChanged(99);
  EXPECT_FALSE(m.state().loaded);
  m.progressChanged(100);
  EXPECT_TRUE(m.state().loaded);
  EXPECT_FALSE(m.progressVisible());
}

TEST_F(Model, AFailedLoadShowsTheErrorViewEvenThoughWebKitThenReportsItFinished) {
  auto m = make(PaymentPageRole::PaymentPage);
  m.loadStarted("https://pay.example/");
  m.loadFailed(true, false);
  // This finish belongs to the failed load, so it must not clear the error that loadFailed set.
  m.loadFinished("about:blank");
  EXPECT_TRUE(m.errorVisible());
  EXPECT_FALSE(m.overlayVisible());
  EXPECT_DOUBLE_EQ(m.state().progress, 1.0);

  // Retrying puts the model back to its first-load look: progress 0 and the overlay up, not the
  // 0.05 of a later navigation.
  m.tryAgain();
  EXPECT_FALSE(m.errorVisible());
  EXPECT_TRUE(m.overlayVisible());
  EXPECT_EQ(m.state().progress, 0);
  m.loadStarted("https://pay.example/");
  m.loadFinished("https://pay.example/");
  EXPECT_FALSE(m.errorVisible());
  EXPECT_FALSE(m.overlayVisible());
}

TEST_F(Model, CancelledOrEmbeddedFailuresShowNoErrorView) {
  auto m = make(PaymentPageRole::PaymentPage);
  // The two flags are told apart here: false, false leaves the page unloaded, while true, true
  // ends the load but still raises no error view.
  m.loadFailed(false, false);
  EXPECT_FALSE(m.state().loaded);
  m.loadFailed(true, true);
  EXPECT_FALSE(m.errorVisible());
  EXPECT_TRUE(m.state().loaded);
}

TEST_F(Model, OutcomeAddressesFinishTheFlow) {
  lumbra::testing::LogCapture log;
  auto page = make(PaymentPageRole::PaymentPage);
  // Matching ignores letter case, as ORDER-confirmation and Payment-Callback show. The ids value 8
  // comes back as vl_order_ids=8. The page model reports on the start and again on the finish, so
  // a first outcome does not silence a second.
  page.loadStarted("https://learn.example/ORDER-confirmation?ids=8");
  page.loadFinished("https://learn.example/payment/process-payment-callback?x=1");
  auto popup = make(PaymentPageRole::Popup);
  popup.loadStarted("https://learn.example/checkout/failed");
  popup.loadFinished("https://learn.example/Payment-Callback");
  EXPECT_THAT(outcomes, ElementsAre("vl_pay_status=success&vl_order_ids=8", "vl_pay_status=unverified",
                                    "vl_pay_status=failed", "vl_pay_status=unverified"));
  // Four outcomes give five lines, because the failed checkout address is logged once on detection
  // and once more when it is classified. Both the order and the exact text are checked.
  EXPECT_THAT(log.lines(), ElementsAre("PaymentWebView [INF] Detected payment outcome URL (onLoadStart): "
                                       "https://learn.example/ORDER-confirmation?ids=8",
                                       "PaymentWebView [INF] Landed on payment callback w/o redirect → unverified: "
                                       "https://learn.example/payment/process-payment-callback?x=1",
                                       "PaymentWebView [INF] Detected payment outcome URL (popup onLoadStart): "
                                       "https://learn.example/checkout/failed",
                                       "WebViewHelpers [INF] Redirect is not order-confirmation "
                                       "(https://learn.example/checkout/failed) → failed",
                                       "PaymentWebView [INF] Popup landed on payment callback → unverified: "
                                       "https://learn.example/Payment-Callback"));
}

TEST_F(Model, PopupLoadsDoNotRestartTheBar) {
  auto m = make(PaymentPageRole::Popup);
  m.loadFinished("https://bank.example/");
  // A payment page would fall back to 0.05 at this point; a popup keeps the 1.0 left by the
  // finished load.
  m.loadStarted("https://bank.example/otp");
  EXPECT_DOUBLE_EQ(m.state().progress, 1.0);
}

TEST_F(Model, OneLeaveDialogAtATimeAndNoneAfterTheOutcome) {
  auto page = make(PaymentPageRole::PaymentPage);
  EXPECT_TRUE(page.beginLeave());
  EXPECT_FALSE(page.beginLeave());
  // Until endLeave is called, beginLeave keeps refusing, so whoever got true must pair it with
  // endLeave.
  page.endLeave();
  EXPECT_TRUE(page.beginLeave());
  page.endLeave();
  page.markFinished();
  EXPECT_FALSE(page.beginLeave());

  auto popup = make(PaymentPageRole::Popup);
  // Marking the popup finished does not block the first request, yet the one-at-a-time rule still
  // refuses the second.
  popup.markFinished();  // popups do not look at the flow's end
  EXPECT_TRUE(popup.beginLeave());
  EXPECT_FALSE(popup.beginLeave());
}

}  // namespace
