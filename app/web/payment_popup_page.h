// A window that a payment page (or one of its popups) opened, shown as a
// full-screen page above it: "Verify Payment", "Verifying with your bank…".
// Its web view is the one WebKit asked for in the opener's "create" signal
// (related to the opener's view, so window.opener works). The page's
// "__vlWinRelay" handler passes messages to the page that opened this window
// (deliver); an outcome reached here finishes the flow of the payment page at
// the root of the chain.
#pragma once

#include <memory>
#include <string>

#include "app/web/payment_page_base.h"
#include "base/i18n.h"

namespace lumbra {

class PaymentPopupPage : public PaymentPageBase {
 public:
  static constexpr const char* kRouteName = "vl_payment_popup";
  static constexpr const char* kTitle = N_("Verify Payment");
  static constexpr const char* kLoadingText = N_("Verifying with your bank…");
  static constexpr const char* kRelayHandler = "__vlWinRelay";

  // A popup page for a new window of `opener`'s web view; its web view is
  // made here (webView()) and is what "create" answers. Not yet shown.
  static std::shared_ptr<PaymentPopupPage> create(std::weak_ptr<PaymentWebView> root,
                                                  std::weak_ptr<PaymentPageBase> opener, int windowId,
                                                  WebKitWebView* openerView, PageStack& stack);

  int windowId() const { return m_windowId; }
  void show();
  // Takes the page off the stack (the flow finished, or it was left).
  void dismiss();

 protected:
  std::shared_ptr<PaymentWebView> root() override { return m_root.lock(); }
  void finishFlow(const std::string& outcome) override;
  void leaveWithoutOutcome() override;

 private:
  PaymentPopupPage(std::weak_ptr<PaymentWebView> root, std::weak_ptr<PaymentPageBase> opener, int windowId,
                   PageStack& stack);
  void registerRelayHandler();

  std::weak_ptr<PaymentWebView> m_root;
  std::weak_ptr<PaymentPageBase> m_opener;
  int m_windowId;
};

}  // namespace lumbra
