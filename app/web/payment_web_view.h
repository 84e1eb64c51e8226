// A hosted payment page (OPEN_WEBVIEW): a full-screen page over the shell,
// route "vl_payment_webview", with its own web view on the request's URL. It
// watches the checkout for its end, opens the windows the checkout asks for
// as popup pages, and closes with the outcome text (payment_outcome.h), or
// with nothing when the user leaves first.
//
//   std::optional<std::string> outcome = co_await PaymentWebView::open(stack, request);
//
// The stack must outlive the page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web/payment_page_base.h"
#include "base/i18n.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra {

class PaymentPopupPage;

struct PaymentRequest {
  std::string url;
  std::optional<std::string> title;       // "Secure Payment" when absent
  std::optional<std::string> initScript;  // run at document start in the main frame
};

class PaymentWebView : public PaymentPageBase {
 public:
  static constexpr const char* kRouteName = "vl_payment_webview";
  static constexpr const char* kDefaultTitle = N_("Secure Payment");
  static constexpr const char* kLoadingText = N_("Loading secure payment…");
  static constexpr const char* kBridgeHandler = "AppSDKWebBridge";

  // Shows the page and waits until it closes.
  static async::Task<std::optional<std::string>> open(PageStack& stack, PaymentRequest request);
  // The same in two steps, for callers that want the page itself.
  static std::shared_ptr<PaymentWebView> show(PageStack& stack, PaymentRequest request);
  async::Task<std::optional<std::string>> closed();

  // Ends the flow with `outcome` once; later outcomes are ignored. Takes the
  // popups and the page off the stack.
  void finish(const std::string& outcome);

  // Popups of the chain, in the order they opened.
  const std::vector<std::shared_ptr<PaymentPopupPage>>& popups() const { return m_popups; }
  void addPopup(std::shared_ptr<PaymentPopupPage> popup);
  void removePopup(PaymentPopupPage* popup);

 protected:
  std::shared_ptr<PaymentWebView> root() override;
  void finishFlow(const std::string& outcome) override { finish(outcome); }
  void leaveWithoutOutcome() override { close(std::nullopt); }

 private:
  PaymentWebView(PageStack& stack, PaymentRequest request);
  void start();
  void registerBridgeHandler();
  void close(std::optional<std::string> result);

  PaymentRequest m_request;
  std::vector<std::shared_ptr<PaymentPopupPage>> m_popups;
  async::Completer<std::optional<std::string>> m_closed;
};

}  // namespace lumbra
