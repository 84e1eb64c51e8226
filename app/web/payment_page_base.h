// What the hosted payment page and its popups have in common: a full-screen
// page on the shell's PageStack made of the PaymentPageChrome around a web
// view, the web view's settings and event rules (fed into a
// PaymentPageModel), the navigation policy, new windows opening as popup
// pages, the leave confirmation, and delivering relayed messages into this
// page's web view.
//
// Pages are held by shared_ptr. A page that leaves the stack is released on a
// later turn of the loop, never inside the web view signal that ended it.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web/payment_page_chrome.h"
#include "app/web/payment_page_model.h"
#include "base/json.h"
#include "toolkit/gobject/gref.h"
#include "toolkit/webview/handler_call.h"

namespace lumbra {

class PageStack;
class PaymentWebView;
namespace webview {
class ScriptHandlers;
}

class PaymentPageBase : public std::enable_shared_from_this<PaymentPageBase> {
 public:
  virtual ~PaymentPageBase();
  PaymentPageBase(const PaymentPageBase&) = delete;
  PaymentPageBase& operator=(const PaymentPageBase&) = delete;

  GtkWidget* widget() const { return m_chrome.widget(); }
  WebKitWebView* webView() const { return m_view.get(); }
  const PaymentPageModel& model() const { return m_model; }
  const PaymentPageChrome& chrome() const { return m_chrome; }
  bool mounted() const { return m_mounted; }

  // The back control, the close control and the back gestures: asks before
  // leaving (one dialog at a time).
  void requestLeave();

  // Runs window.__vlDeliverMessage(data, origin) in this page's web view;
  // failures are logged, nothing is delivered before the web view exists.
  void deliver(const Json& data, const std::string& origin);
  static std::string deliverScript(const Json& data, const std::string& origin);

  // The page whose widget `page` is, while that page exists (tests find the
  // pages of a stack this way).
  static std::shared_ptr<PaymentPageBase> ofWidget(GtkWidget* page);

 protected:
  PaymentPageBase(PageStack& stack, PaymentPageRole role, PaymentPageChrome::Options texts);

  // Takes the (floating or owned) web view, applies the event rules and puts
  // it into the page.
  void attachWebView(WebKitWebView* view);
  webview::ScriptHandlers& handlers() { return *m_handlers; }
  // A message from the page that it does not wait for: answered (null) at
  // once; `handle` then runs with the first argument as an object (an empty
  // one otherwise) while this page still exists, so it may use `this`. What
  // it throws is logged as "<failureText>: <what>".
  using PageMessageHandler = std::function<void(const webview::HandlerCall& call, const Json& arg)>;
  void registerPageMessage(const char* name, std::string failureText, PageMessageHandler handle);
  PaymentPageModel& mutableModel() { return m_model; }
  PageStack& stack() const { return *m_stack; }
  void render() { m_chrome.render(m_model); }

  void pushOnStack(const char* routeName);
  // Takes the page off the stack; gives false when it was not on it.
  bool removeFromStack();
  // Drops `owner` on a later turn of the loop.
  static void releaseLater(std::shared_ptr<void> owner);

  // The payment page at the root of this page's chain.
  virtual std::shared_ptr<PaymentWebView> root() = 0;
  // The flow ends with `outcome` (the root's finish).
  virtual void finishFlow(const std::string& outcome) = 0;
  // Leaves without an outcome ("Leave" answered, or the page closed its window).
  virtual void leaveWithoutOutcome() = 0;

  // The settings both kinds of page use.
  static WebKitSettings* newSettings();

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer data);
  static void onProgress(WebKitWebView* view, GParamSpec*, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
  static void onClose(WebKitWebView* view, gpointer data);
  void tryAgain();

  PageStack* m_stack;
  PaymentPageModel m_model;
  PaymentPageChrome m_chrome;
  gobject::GRef<WebKitWebView> m_view;
  std::unique_ptr<webview::ScriptHandlers> m_handlers;
  std::vector<gobject::SignalConnection> m_connections;
  std::string m_failedUri;  // the address of the last failed main-frame load
  bool m_mounted = false;
};

}  // namespace lumbra
