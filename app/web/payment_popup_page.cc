#include "app/web/payment_popup_page.h"

#include "app/web/payment_web_view.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/origin.h"
#include "toolkit/webview/script_handlers.h"

namespace lumbra {

namespace {

const Logger kLog("PaymentWebView");

PaymentPageChrome::Options chromeTexts() {
  PaymentPageChrome::Options texts;
  texts.title = translate(PaymentPopupPage::kTitle);
  texts.loadingText = translate(PaymentPopupPage::kLoadingText);
  return texts;
}

}  // namespace

PaymentPopupPage::PaymentPopupPage(std::weak_ptr<PaymentWebView> root, std::weak_ptr<PaymentPageBase> opener,
                                   int windowId, PageStack& stack)
    : PaymentPageBase(stack, PaymentPageRole::Popup, chromeTexts()),
      m_root(std::move(root)),
      m_opener(std::move(opener)),
      m_windowId(windowId) {}

std::shared_ptr<PaymentPopupPage> PaymentPopupPage::create(std::weak_ptr<PaymentWebView> root,
                                                           std::weak_ptr<PaymentPageBase> opener, int windowId,
                                                           WebKitWebView* openerView, PageStack& stack) {
  std::shared_ptr<PaymentPopupPage> page(new PaymentPopupPage(std::move(root), std::move(opener), windowId, stack));
  // Related to the opener's view: the same web process, so that the new
  // window's content loads here and window.opener works. (WebKitGTK runs the
  // opener's user scripts in it all the same; the payment page's start-up
  // script guards itself against that, see payment_web_view.cc.)
  WebKitSettings* settings = newSettings();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", openerView, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  page->attachWebView(view);
  page->registerRelayHandler();
  return page;
}

void PaymentPopupPage::show() { pushOnStack(kRouteName); }

void PaymentPopupPage::dismiss() { removeFromStack(); }

void PaymentPopupPage::finishFlow(const std::string& outcome) {
  if (auto payment = m_root.lock()) payment->finish(outcome);
}

void PaymentPopupPage::leaveWithoutOutcome() {
  if (auto payment = m_root.lock())
    payment->removePopup(this);
  else
    dismiss();
}

void PaymentPopupPage::registerRelayHandler() {
  registerPageMessage(
      kRelayHandler, "cross-window relay failed", [this](const webview::HandlerCall& call, const Json& arg) {
        auto data = arg.find("data");
        auto claimed = arg.find("origin");
        if (claimed != arg.end() && !claimed->is_string() && !claimed->is_null())
          throw std::invalid_argument("\"origin\" must be a string");
        // The sender's origin is what WebKit knows of the calling frame; an
        // origin the page writes into its message could be anyone's.
        const std::string origin = webview::callerOrigin(call.frameUri, call.securityOrigin).value_or("");
        if (claimed != arg.end() && claimed->is_string() && *claimed != origin)
          kLog.debug("cross-window relay: claimed origin " + claimed->get<std::string>() + " replaced by " + origin);
        if (auto opener = m_opener.lock()) opener->deliver(data != arg.end() ? *data : Json(nullptr), origin);
      });
}

}  // namespace lumbra
