/*
 * Runs the two navigation policies, one for the shell page and one for the payment page and its
 * popups, over tables of addresses. A policy takes an address and whether it is for the main
 * frame, returns Allow or Cancel, and reports what else must happen through hooks: hand an address
 * back, finish with an outcome, or open an intent. The tests collect the hook calls in lists, so
 * they check both the decision and exactly which calls were made. The log lines and the scheme
 * parser the policies rest on are covered as well.
 */
#include "app/web/navigation_policy.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_lines.h"

using namespace lumbra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Cancel = NavigationDecision::Cancel;

// The end of a checkout is recognised without regard to case and, as /cart?next=/checkout/failed
// shows, in the query too. It counts only in the main frame. Inspection addresses are cancelled in
// either kind of frame and never handed back, even when they contain an order confirmation.
TEST(ShellPolicy, DecisionsAndHandBacks) {
  const struct {
    std::string url;
    bool mainFrame;
    NavigationDecision decision;
    // True only where the decision is Cancel: an address that is handed back must not load in the
    // page as well.
    bool handedBack;
  } cases[] = {
      {"https://learn.example/courses/42", true, Allow, false},
      {"https://pay.example/Payment/Process-Payment-Callback?token=t1", true, Cancel, true},
      {"https://learn.example/ORDER-Confirmation?ids=7", true, Cancel, true},
      {"https://learn.example/ORDER-Confirmation?ids=7", false, Allow, false},
      {"https://learn.example/cart?next=/checkout/failed", true, Cancel, true},
      {"https://learn.example/checkout/failed", false, Allow, false},
      // "payment-callback" alone is no end of a checkout in the shell page.
      {"https://learn.example/payment-callback", true, Allow, false},
      {"", true, Allow, false},
      {"about:blank", true, Allow, false},
      {"VIEW-SOURCE:https://learn.example/", true, Cancel, false},
      {"view-source:https://learn.example/order-confirmation", false, Cancel, false},
      {"inspector://main", true, Cancel, false},
      {"webkit://inspector/Main.html", false, Cancel, false},
      {"devtools://devtools/bundled/inspector.html", true, Cancel, false},
      {"chrome-devtools://devtools", true, Cancel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.mainFrame ? " [main]" : " [frame]"));
    std::vector<std::string> handedBack;
    // The hook writes into a list local to this round. That works because the policy calls it
    // before it returns, and the list is read right after.
    ShellPolicyHooks hooks{[&](const std::string& url) { handedBack.push_back(url); }};
    EXPECT_EQ(shellPolicy({c.url, c.mainFrame}, hooks), c.decision);
    // Compares the whole list, so a second call, or an address changed on the way, fails the case.
    EXPECT_EQ(handedBack, c.handedBack ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST(ShellPolicy, LogLines) {
  lumbra::testing::LogCapture log;
  ShellPolicyHooks hooks{[](const std::string&) {}};
  shellPolicy({"https://learn.example/Order-Confirmation?ids=1", true}, hooks);
  shellPolicy({"view-source:https://learn.example/", true}, hooks);
  // An ordinary page must log nothing, so three calls give only two lines.
  shellPolicy({"https://learn.example/courses", true}, hooks);
  EXPECT_THAT(log.lines(),
              ElementsAre("AppShell [INF] Intercepted payment redirect, handling in-app: "
                          "https://learn.example/Order-Confirmation?ids=1",
                          "AppShell [WRN] Blocked inspection address: view-source:https://learn.example/"));
}

struct PaymentCase {
  std::string url;
  bool mainFrame;
  // The tables expect the same rules for both roles. The role shows in the log text, see the test
  // of the log lines.
  PaymentPageRole role;
  NavigationDecision decision;
  // The outcome query passed to the finishing hook, or nothing when the payment goes on or the
  // address is merely blocked.
  std::optional<std::string> finishedWith;
  bool intentOpened;
};

// With ids=1,2 and totalOrderAmount=10 the outcome is vl_order_ids=1%2C2 and vl_order_amount=10,
// as the comma is encoded. Inspection addresses are judged before outcomes, so view-source: around
// a confirmation finishes nothing. Web addresses, about:, data:, blob:, javascript: and addresses
// without a scheme may load. Others, such as tel: or upi:, are cancelled, and of these only
// intent: is passed on for opening.
TEST(PaymentPolicy, DecisionsOutcomesAndIntents) {
  const auto Page = PaymentPageRole::PaymentPage;
  const auto Popup = PaymentPageRole::Popup;
  const PaymentCase cases[] = {
      {"https://bank.example/3ds?step=1", true, Page, Allow, std::nullopt, false},
      {"https://learn.example/Order-Confirmation?ids=1,2&totalOrderAmount=10", true, Page, Cancel,
       "vl_pay_status=success&vl_order_ids=1%2C2&vl_order_amount=10", false},
      {"https://learn.example/order-confirmation?ids=1", true, Popup, Cancel, "vl_pay_status=success&vl_order_ids=1",
       false},
      {"https://learn.example/checkout/failed?reason=x", true, Page, Cancel, "vl_pay_status=failed", false},
      // Only in the query: the outcome of a failed checkout all the same.
      {"https://learn.example/back?to=/checkout/failed", true, Page, Cancel, "vl_pay_status=failed", false},
      // An embedded frame that shows a confirmation does not end the flow.
      {"https://learn.example/order-confirmation?ids=1", false, Page, Allow, std::nullopt, false},
      // The callback is for the page to land on (load finished decides).
      {"https://learn.example/payment/process-payment-callback", true, Page, Allow, std::nullopt, false},
      {"about:blank", true, Page, Allow, std::nullopt, false},
      {"data:text/html,<p>x</p>", false, Page, Allow, std::nullopt, false},
      {"blob:https://bank.example/5f1c", true, Popup, Allow, std::nullopt, false},
      {"JavaScript:void(0)", true, Page, Allow, std::nullopt, false},
      {"relative/path", true, Page, Allow, std::nullopt, false},
      {"", true, Page, Allow, std::nullopt, false},
      {"tel:+15550100", true, Page, Cancel, std::nullopt, false},
      {"mailto:billing@learn.example", false, Popup, Cancel, std::nullopt, false},
      {"upi://pay?pa=x", true, Page, Cancel, std::nullopt, false},
      {"intent://pay#Intent;scheme=upi;end", true, Page, Cancel, std::nullopt, true},
      {"INTENT://pay#Intent;end", false, Popup, Cancel, std::nullopt, true},
      {"view-source:https://learn.example/order-confirmation?ids=1", true, Page, Cancel, std::nullopt, false},
      {"web-inspector://x", true, Popup, Cancel, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.mainFrame ? " [main]" : " [frame]"));
    std::vector<std::string> finished, intents;
    PaymentPolicyHooks hooks{[&](const std::string& o) { finished.push_back(o); },
                             [&](const std::string& u) { intents.push_back(u); }};
    EXPECT_EQ(paymentPolicy({c.url, c.mainFrame}, c.role, hooks), c.decision);
    // At most one outcome per navigation: a second call of the hook would make the list longer and
    // fail here.
    EXPECT_EQ(finished, c.finishedWith ? std::vector<std::string>{*c.finishedWith} : std::vector<std::string>{});
    EXPECT_EQ(intents, c.intentOpened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST(PaymentPolicy, LogLinesNameThePage) {
  lumbra::testing::LogCapture log;
  PaymentPolicyHooks hooks{[](const std::string&) {}, [](const std::string&) {}};
  paymentPolicy({"https://learn.example/checkout/failed", true}, PaymentPageRole::PaymentPage, hooks);
  paymentPolicy({"https://learn.example/checkout/failed", true}, PaymentPageRole::Popup, hooks);
  // A blocked tel: address logs nothing. The four expected lines come from the two calls before
  // it: each gives one line from the policy, marked "(popup)" for the popup, and one from working
  // out the outcome.
  paymentPolicy({"tel:123", true}, PaymentPageRole::PaymentPage, hooks);
  EXPECT_THAT(log.lines(),
              ElementsAre("PaymentWebView [INF] Detected payment outcome URL: https://learn.example/checkout/failed",
                          "WebViewHelpers [INF] Redirect is not order-confirmation "
                          "(https://learn.example/checkout/failed) → failed",
                          "PaymentWebView [INF] Detected payment outcome URL (popup): "
                          "https://learn.example/checkout/failed",
                          "WebViewHelpers [INF] Redirect is not order-confirmation "
                          "(https://learn.example/checkout/failed) → failed"));
}

// The result is in lower case, whatever the address uses, so callers can compare it with plain
// lower-case names. A scheme has to start with a letter: "1abc:x" and "/a:b" have a colon but give
// an empty string, just like text without a colon.
TEST(UrlScheme, AsWrittenBeforeTheColon) {
  EXPECT_EQ(urlScheme("HTTPS://x"), "https");
  EXPECT_EQ(urlScheme("tel:1"), "tel");
  EXPECT_EQ(urlScheme("web+app:x"), "web+app");
  EXPECT_EQ(urlScheme("/a:b"), "");
  EXPECT_EQ(urlScheme("1abc:x"), "");
  EXPECT_EQ(urlScheme("no scheme"), "");
  EXPECT_THAT(urlScheme(":x"), IsEmpty());
}

}  // namespace
