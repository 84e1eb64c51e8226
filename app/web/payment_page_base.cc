/*
 * Runs a payment page from its web view's signals: each handler feeds the page model, and the
 * chrome is then rendered from it. The signal handlers do nothing for a page that is off the
 * stack, apart from the answer WebKit expects. Derived pages attach a web view, push the page, and
 * supply the ways to end it. Signals carry a raw pointer to the page, so the destructor
 * disconnects them, while work that may finish later holds a weak or shared reference.
 */
#include "app/web/payment_page_base.h"

#include <cmath>
#include <utility>

#include "app/device/url_launcher.h"
#include "app/web/intent_url.h"
#include "app/web/leave_payment_dialog.h"
#include "app/web/page_stack.h"
#include "app/web/payment_popup_page.h"
#include "app/web/payment_web_view.h"
#include "app/web/webkit_navigation.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/script_handlers.h"

namespace lumbra {

namespace {

const Logger kLog("PaymentWebView");

GQuark pageQuark() {
  static const GQuark quark = g_quark_from_static_string("lumbra-payment-page");
  return quark;
}

// Starts at 1 and is shared by all pages, so ids do not repeat between payment pages in one run.
int nextWindowId() {
  static int counter = 0;
  return ++counter;
}

std::string uriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// Leave flow as a coroutine that owns its page.
async::Task<void> askAndLeave(std::shared_ptr<PaymentPageBase> page, GtkWindow* parent, std::function<void()> leave,
                              PaymentPageModel* model) {
  // The page parameter keeps the page, and with it the model, alive while the dialog is open.
  const bool confirmed = co_await LeavePaymentDialog::ask(parent);
  model->endLeave();
  // The payment may have ended while the dialog was showing, so an answer of "Leave" counts only
  // if the page is still on the stack.
  if (confirmed && page->mounted()) leave();
}

}  // namespace

// The callbacks are put into the options before these move into the chrome. finishFlow is pure
// virtual here, so the model must not report an outcome until the derived object is constructed.
PaymentPageBase::PaymentPageBase(PageStack& stack, PaymentPageRole role, PaymentPageChrome::Options texts)
    : m_stack(&stack),
      m_model(role, [this](const std::string& outcome) { finishFlow(outcome); }),
      m_chrome([this, &texts] {
        texts.onBack = [this] { requestLeave(); };
        texts.onTryAgain = [this] { tryAgain(); };
        return std::move(texts);
      }()) {}

PaymentPageBase::~PaymentPageBase() {
  // Signals go first, because stopping a load can itself emit load-failed, which would reach a
  // half-destroyed page.
  m_connections.clear();
  m_handlers.reset();
  if (m_view) webkit_web_view_stop_loading(m_view.get());
  // Clearing the entry also deletes the stored weak pointer, so a widget that outlives its page
  // gives null in ofWidget.
  g_object_set_qdata(G_OBJECT(widget()), pageQuark(), nullptr);
}

WebKitSettings* PaymentPageBase::newSettings() {
  // Everything else keeps WebKit's defaults: an opaque background, the
  // shared cookie store, downloads reported (and ignored here).
  return webkit_settings_new_with_settings("javascript-can-open-windows-automatically", TRUE, nullptr);
}

void PaymentPageBase::attachWebView(WebKitWebView* view) {
  m_view = gobject::GRef<WebKitWebView>::retain(view);
  m_chrome.setWebView(GTK_WIDGET(view));
  auto connect = [this, view](const char* signal, GCallback callback) {
    m_connections.emplace_back(view, g_signal_connect(view, signal, callback, this));
  };
  connect("load-changed", G_CALLBACK(onLoadChanged));
  connect("load-failed", G_CALLBACK(onLoadFailed));
  connect("notify::estimated-load-progress", G_CALLBACK(onProgress));
  connect("decide-policy", G_CALLBACK(onDecidePolicy));
  connect("create", G_CALLBACK(onCreate));
  connect("close", G_CALLBACK(onClose));
  m_handlers = std::make_unique<webview::ScriptHandlers>(view);
  m_model.showWebView(std::nullopt);
  render();
}

// Needs a page already owned by a shared_ptr, so it cannot be called from a constructor; otherwise
// the stored weak pointer would be empty and ofWidget would find nothing.
void PaymentPageBase::pushOnStack(const char* routeName) {
  g_object_set_qdata_full(G_OBJECT(widget()), pageQuark(), new std::weak_ptr<PaymentPageBase>(weak_from_this()),
                          [](gpointer data) { delete static_cast<std::weak_ptr<PaymentPageBase>*>(data); });
  m_mounted = true;
  m_stack->push(widget(), routeName);
}

bool PaymentPageBase::removeFromStack() {
  if (!m_mounted) return false;
  // Cleared before the removal, so a signal or second call arriving during it finds the page
  // already gone.
  m_mounted = false;
  m_stack->remove(widget());
  return true;
}

std::shared_ptr<PaymentPageBase> PaymentPageBase::ofWidget(GtkWidget* page) {
  auto* weak = static_cast<std::weak_ptr<PaymentPageBase>*>(g_object_get_qdata(G_OBJECT(page), pageQuark()));
  return weak ? weak->lock() : nullptr;
}

// Needs attachWebView first, which creates the handlers. The locked pointer keeps the page alive
// while the handler runs, even if the handler ends the page.
void PaymentPageBase::registerPageMessage(const char* name, std::string failureText, PageMessageHandler handle) {
  std::weak_ptr<PaymentPageBase> weak = weak_from_this();
  handlers().registerHandler(name, [weak, failureText = std::move(failureText), handle = std::move(handle)](
                                       webview::HandlerCall call, webview::Reply reply) {
    reply.resolve(nullptr);
    auto self = weak.lock();
    if (!self) return;
    try {
      // A first argument such as "x" or a missing one becomes {}, so handlers can look up keys
      // without checking the type.
      const Json arg = !call.args.empty() && call.args[0].is_object() ? call.args[0] : Json::object();
      handle(call, arg);
    } catch (const std::exception& e) {
      kLog.warn(failureText + ": " + e.what());
    }
  });
}

// If this is the last reference, the page's destructor runs from the idle callback, after the
// current signal handler has returned.
void PaymentPageBase::releaseLater(std::shared_ptr<void> owner) {
  // The call does nothing: releasing what it holds, once it ran, is the point.
  async::deferredInvoke(
      nullptr, [owner = std::move(owner)] {}, async::LoopPriority::Idle);
}

void PaymentPageBase::requestLeave() {
  // beginLeave is the gate against a second dialog; askAndLeave opens it again with endLeave once
  // the answer is in, whichever it was.
  if (!m_mounted || !m_model.beginLeave()) return;
  std::weak_ptr<PaymentPageBase> weak = weak_from_this();
  async::spawn(askAndLeave(
                   shared_from_this(), m_stack->window(),
                   [weak] {
                     if (auto self = weak.lock()) self->leaveWithoutOutcome();
                   },
                   &m_model),
               "PaymentWebView");
}

// The failed address is taken out as it is used, so a later try without a new failure reloads the
// current page instead.
void PaymentPageBase::tryAgain() {
  if (!m_mounted || !m_view) return;
  m_model.tryAgain();
  render();
  // A load that failed never became the view's page, so a reload would
  // repeat the page before it (or nothing): the failed address is loaded again.
  if (!m_failedUri.empty())
    webkit_web_view_load_uri(m_view.get(), std::exchange(m_failedUri, std::string()).c_str());
  else
    webkit_web_view_reload(m_view.get());
}

// Both values are written as JSON, which quotes and escapes them as script literals. With data
// {"a":1} and origin "o" the call's arguments are {"a":1}, "o". The leading test makes the script
// do nothing on a page that does not define the function.
std::string PaymentPageBase::deliverScript(const Json& data, const std::string& origin) {
  return "window.__vlDeliverMessage && window.__vlDeliverMessage(" + data.dump() + ", " + Json(origin).dump() + ");";
}

void PaymentPageBase::deliver(const Json& data, const std::string& origin) {
  try {
    if (!m_view) return;
    const std::string script = deliverScript(data, origin);
    // No callback is passed, so an error inside the script is not reported here; the catch covers
    // only what building the script throws.
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  } catch (const std::exception& e) {
    kLog.warn(std::string("cross-window deliver failed: ") + e.what());
  }
}

void PaymentPageBase::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PaymentPageBase*>(data);
  if (!self->m_mounted) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      // A redirect is where WebKitGTK first reports the new address of a
      // load the page started.
      self->m_model.loadStarted(uriOf(view));
      break;
    case WEBKIT_LOAD_FINISHED: self->m_model.loadFinished(uriOf(view)); break;
    // A commit changes nothing in the model, so there is nothing to render.
    case WEBKIT_LOAD_COMMITTED: return;
  }
  // Checked again because the model holds the finishFlow callback, and the step above may have
  // ended the page.
  if (self->m_mounted) self->render();
}

gboolean PaymentPageBase::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* self = static_cast<PaymentPageBase*>(data);
  if (self->m_mounted) {
    // A cancelled load was given up rather than broken, so it does not replace the address that
    // tryAgain would load.
    if (!isCancelledLoad(error) && uri) self->m_failedUri = uri;
    // WebKitGTK reports failed loads of the main frame only.
    self->m_model.loadFailed(true, isCancelledLoad(error));
    self->render();
  }
  return TRUE;  // the page's own error view instead of WebKit's error page
}

void PaymentPageBase::onProgress(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<PaymentPageBase*>(data);
  if (!self->m_mounted) return;
  const double fraction = webkit_web_view_get_estimated_load_progress(view);
  // Rounded, not cut off: 0.29 * 100 is slightly below 29 in floating point and would otherwise
  // show as 28.
  self->m_model.progressChanged(static_cast<int>(std::lround(fraction * 100)));
  self->render();
}

gboolean PaymentPageBase::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PaymentPageBase*>(data);
  if (!self->m_mounted) return FALSE;
  // The finish hook holds the page weakly, so a stored hook neither keeps the page alive nor
  // reaches it after its end.
  std::weak_ptr<PaymentPageBase> weak = self->weak_from_this();
  PaymentPolicyHooks hooks;
  hooks.finish = [weak](const std::string& outcome) {
    if (auto page = weak.lock()) page->finishFlow(outcome);
  };
  hooks.openIntent = [](const std::string& url) {
    async::spawn(openIntentUrl(url, UrlLauncher::system()), "PaymentWebView");
  };
  const PaymentPageRole role = self->m_model.role();
  if (applyNavigationPolicy(view, decision, type,
                            [&](const NavigationRequest& request) { return paymentPolicy(request, role, hooks); }))
    return TRUE;
  // What the page cannot show would be downloaded; a checkout's downloads
  // are not wanted, so none starts.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* PaymentPageBase::onCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* self = static_cast<PaymentPageBase*>(data);
  // Taken before the checks below, so a refused window still uses up a number: after 1, a refusal
  // takes 2 and the next popup is 3.
  const int windowId = nextWindowId();
  // Only the payment page's own windows are logged; a popup's further
  // windows open quietly.
  if (self->m_model.role() == PaymentPageRole::PaymentPage)
    kLog.info("onCreateWindow → opening popup (windowId=" + std::to_string(windowId) + ")");
  auto root = self->root();
  // Null tells WebKit that no window was opened.
  if (!self->m_mounted || !root || !root->mounted()) return nullptr;
  // The opener's view goes along because WebKit requires the new view to be related to it. The
  // popup is registered with the root, even when another popup opened it.
  auto popup = PaymentPopupPage::create(root, self->weak_from_this(), windowId, view, *self->m_stack);
  root->addPopup(popup);
  popup->show();
  return GTK_WIDGET(popup->webView());
}

// A page closing its own window leaves at once, without the confirmation that requestLeave asks
// for.
void PaymentPageBase::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<PaymentPageBase*>(data);
  if (self->m_mounted) self->leaveWithoutOutcome();
}

}  // namespace lumbra
