#include "app/web/payment_web_view.h"

#include "app/web/page_stack.h"
#include "app/web/payment_popup_page.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/script_handlers.h"
#include "toolkit/webview/web_context.h"

namespace lumbra {

namespace {

const Logger kLog("PaymentWebView");

PaymentPageChrome::Options chromeTexts(const PaymentRequest& request) {
  PaymentPageChrome::Options texts;
  // A title the page gave is shown as it is.
  texts.title = request.title ? *request.title : translate(PaymentWebView::kDefaultTitle);
  texts.loadingText = translate(PaymentWebView::kLoadingText);
  return texts;
}

// Windows that the page opens get their user content from the page, whatever
// their own view was made with (WebKitGTK gives a window opened by script the
// opener's configuration). The script is for the payment page only, so it
// steps aside in a window that has an opener. Its own last line may be a
// comment, hence the line break before the closing brace.
std::string guardedInitScript(const std::string& script) { return "if (!window.opener) {\n" + script + "\n}"; }

WebKitUserContentManager* newUserContent(const std::optional<std::string>& initScript) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (initScript) {
    // Every origin (no allow or block lists), in the page's own script world.
    WebKitUserScript* script =
        webkit_user_script_new(guardedInitScript(*initScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

}  // namespace

PaymentWebView::PaymentWebView(PageStack& stack, PaymentRequest request)
    : PaymentPageBase(stack, PaymentPageRole::PaymentPage, chromeTexts(request)), m_request(std::move(request)) {}

std::shared_ptr<PaymentWebView> PaymentWebView::show(PageStack& stack, PaymentRequest request) {
  std::shared_ptr<PaymentWebView> page(new PaymentWebView(stack, std::move(request)));
  page->start();
  return page;
}

async::Task<std::optional<std::string>> PaymentWebView::open(PageStack& stack, PaymentRequest request) {
  auto page = show(stack, std::move(request));
  co_return co_await page->closed();
}

async::Task<std::optional<std::string>> PaymentWebView::closed() {
  auto self = std::static_pointer_cast<PaymentWebView>(shared_from_this());
  co_return co_await m_closed.wait();
}

std::shared_ptr<PaymentWebView> PaymentWebView::root() {
  return std::static_pointer_cast<PaymentWebView>(shared_from_this());
}

void PaymentWebView::start() {
  pushOnStack(kRouteName);
  // No custom user agent on this platform: the web view's own is used, so
  // the view can be made at once.
  webview::WebContext::setUp();
  WebKitSettings* settings = newSettings();
  WebKitUserContentManager* content = newUserContent(m_request.initScript);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  attachWebView(view);
  registerBridgeHandler();
  webkit_web_view_load_uri(view, m_request.url.c_str());
}

void PaymentWebView::registerBridgeHandler() {
  registerPageMessage(kBridgeHandler, "AppSDKWebBridge handling failed",
                      [this](const webview::HandlerCall&, const Json& arg) {
                        auto name = arg.find("functionName");
                        const bool goBack = name != arg.end() && name->is_string() && *name == "goBack";
                        if (goBack && !model().state().finished && mounted()) close(std::nullopt);
                      });
}

void PaymentWebView::finish(const std::string& outcome) {
  if (model().state().finished) return;
  mutableModel().markFinished();
  kLog.info("Payment flow complete → " + outcome);
  if (mounted()) close(outcome);
}

void PaymentWebView::addPopup(std::shared_ptr<PaymentPopupPage> popup) { m_popups.push_back(std::move(popup)); }

void PaymentWebView::removePopup(PaymentPopupPage* popup) {
  for (auto it = m_popups.begin(); it != m_popups.end(); ++it) {
    if (it->get() != popup) continue;
    (*it)->dismiss();
    releaseLater(std::move(*it));
    m_popups.erase(it);
    return;
  }
}

void PaymentWebView::close(std::optional<std::string> result) {
  // The popups belong to this flow: they go first, the newest on top first.
  for (auto it = m_popups.rbegin(); it != m_popups.rend(); ++it) {
    (*it)->dismiss();
    releaseLater(std::move(*it));
  }
  m_popups.clear();
  if (!removeFromStack()) return;
  // Answered on the next turn of the loop: whoever waits may drop this page,
  // and the web view signal that got here is still running.
  async::deferredInvoke(nullptr, [page = std::static_pointer_cast<PaymentWebView>(shared_from_this()),
                                  result = std::move(result)]() mutable { page->m_closed.resolve(std::move(result)); });
}

}  // namespace lumbra
