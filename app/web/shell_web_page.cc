#include "app/web/shell_web_page.h"

#include <exception>
#include <utility>

#include "app/bridge/bridge_handler.h"
#include "app/platform/net/local_identity.h"
#include "app/web/back_controls.h"
#include "app/web/local_server_trust.h"
#include "app/web/navigation_policy.h"
#include "app/web/page_backdrop.h"
#include "app/web/payment_outcome.h"
#include "app/web/webkit_navigation.h"
#include "base/startup_trace.h"
#include "toolkit/async/task.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/origin.h"
#include "toolkit/webview/page_origins.h"
#include "toolkit/webview/web_context.h"

namespace lumbra {

namespace {

const Logger kLog("AppShell");

// WebKit's own name for the kind of a load error.
std::string errorType(const GError* error) {
  if (!error) return "unknown";
  std::string domain = g_quark_to_string(error->domain);
  return domain + " " + std::to_string(error->code);
}

async::Task<void> answerCall(std::shared_ptr<BridgeHandler> handler, webview::HandlerCall call, webview::Reply reply) {
  try {
    // Named, not a temporary inside the co_await: GCC 12 destroys such
    // aggregate temporaries twice.
    BridgeCaller caller{std::move(call.frameUri), std::move(call.securityOrigin)};
    Json result = co_await handler->dispatch(std::move(call.args), std::move(caller));
    reply.resolve(result);
    static bool firstAnswered = false;
    if (!std::exchange(firstAnswered, true)) startup_trace::mark("bridge: first answer");
  } catch (const std::exception& e) {
    reply.reject(e.what());
  }
}

// A resource may outlive the page, so its failure handler holds the page weakly.
using WeakPage = std::weak_ptr<ShellWebPage>;
void dropWeakPage(gpointer data, GClosure*) { delete static_cast<WeakPage*>(data); }

}  // namespace

gobject::GRef<WebKitWebView> ShellWebPage::startView() {
  // WebKit reads the extension set-up when its first web process starts.
  webview::WebContext::setUp();
  auto view = gobject::GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())));
  webkit_web_view_load_uri(view.get(), "about:blank");
  return view;
}

std::shared_ptr<ShellWebPage> ShellWebPage::create(std::shared_ptr<AppShell> shell, BridgeInstaller installBridge,
                                                   const LocalIdentity& localServer,
                                                   gobject::GRef<WebKitWebView> startedView) {
  std::shared_ptr<ShellWebPage> page(new ShellWebPage(std::move(shell), std::move(installBridge)));
  page->build(localServer, std::move(startedView));
  page->announce();
  return page;
}

ShellWebPage::ShellWebPage(std::shared_ptr<AppShell> shell, BridgeInstaller installBridge)
    : m_shell(shell), m_installBridge(std::move(installBridge)) {}

ShellWebPage::~ShellWebPage() {
  m_loadChanged.disconnect();
  m_loadFailed.disconnect();
  m_resourceStarted.disconnect();
  m_decidePolicy.disconnect();
  m_permission.disconnect();
  m_contextMenu.disconnect();
  m_handlers.reset();
  // The host widget may outlive this object in someone else's hands; nothing
  // it does may reach back here.
  m_backControls.reset();
  if (auto shell = m_shell.lock()) shell->webViewDestroyed();
  if (m_view) webkit_web_view_stop_loading(m_view.get());
}

void ShellWebPage::build(const LocalIdentity& localServer, gobject::GRef<WebKitWebView> startedView) {
  const bool started = static_cast<bool>(startedView);
  m_view = started ? std::move(startedView) : startView();

  m_host = gobject::GRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_overlay_new())));
  gtk_widget_set_hexpand(m_host.get(), TRUE);
  gtk_widget_set_vexpand(m_host.get(), TRUE);
  m_backdrop = pageBackdropNew();
  gtk_overlay_set_child(GTK_OVERLAY(m_host.get()), m_backdrop);

  GtkWidget* view = GTK_WIDGET(m_view.get());
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(m_view.get(), &transparent);
  gtk_overlay_add_overlay(GTK_OVERLAY(m_host.get()), view);

  configureSettings();
  trustLocalServer(webkit_web_view_get_network_session(m_view.get()), localServer.certificate());

  m_handlers = std::make_unique<webview::ScriptHandlers>(m_view.get());
  std::weak_ptr<AppShell> weakShell = m_shell;
  m_handlers->setConsoleListener([weakShell](const webview::ConsoleMessage& message) {
    if (auto shell = weakShell.lock()) shell->consoleMessage(message.level, message.text);
  });

  connectSignals();
  m_backControls = std::make_unique<BackControls>(m_host.get(), [this] { back(); });
  startup_trace::mark(started ? "web page built on the started view" : "web page built");
}

void ShellWebPage::configureSettings() {
  WebKitSettings* settings = webkit_web_view_get_settings(m_view.get());
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page's console reaches the shell's log (and only there).
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // Going back is the page's decision (window.__appNavBackPressed), never WebKit's history swipe.
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // Hold back painting a page until its document has loaded (WebKit gives up
  // waiting after a few seconds), so the overlay's exit reveals a whole page.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "SuppressesIncrementalRendering") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

void ShellWebPage::connectSignals() {
  gpointer view = m_view.get();
  m_loadChanged = {view, g_signal_connect(view, "load-changed", G_CALLBACK(&ShellWebPage::onLoadChanged), this)};
  m_loadFailed = {view, g_signal_connect(view, "load-failed", G_CALLBACK(&ShellWebPage::onLoadFailed), this)};
  m_resourceStarted = {
      view, g_signal_connect(view, "resource-load-started", G_CALLBACK(&ShellWebPage::onResourceLoadStarted), this)};
  m_decidePolicy = {view, g_signal_connect(view, "decide-policy", G_CALLBACK(&ShellWebPage::onDecidePolicy), this)};
  m_permission = {view,
                  g_signal_connect(view, "permission-request", G_CALLBACK(&ShellWebPage::onPermissionRequest), this)};
  m_contextMenu = {view, g_signal_connect(view, "context-menu", G_CALLBACK(&ShellWebPage::onContextMenu), this)};
}

void ShellWebPage::announce() {
  auto shell = m_shell.lock();
  if (!shell) return;
  std::weak_ptr<ShellWebPage> weak = weak_from_this();
  async::spawn(shell->webViewCreated(this, [weak] {
    auto page = weak.lock();
    if (page && page->m_installBridge && !page->m_shell.expired()) page->m_installBridge(*page);
  }));
}

void ShellWebPage::serveBridge(const std::shared_ptr<BridgeHandler>& handler) {
  if (!m_handlers) return;
  std::weak_ptr<BridgeHandler> weakHandler = handler;
  m_handlers->registerHandler(kHandlerName, [weakHandler](webview::HandlerCall call, webview::Reply reply) {
    static bool firstArrived = false;
    if (!std::exchange(firstArrived, true)) startup_trace::mark("bridge: first call");
    auto bridge = weakHandler.lock();
    // The view outlived its bridge (it is on its way out): nothing to answer.
    if (!bridge) return reply.resolve(nullptr);
    async::spawn(answerCall(std::move(bridge), std::move(call), std::move(reply)), "Bridge");
  });
}

void ShellWebPage::detach() {
  auto shell = std::exchange(m_shell, {}).lock();
  if (m_handlers) m_handlers->unregisterHandler(kHandlerName);
  if (shell) shell->webViewDestroyed();
}

void ShellWebPage::loadUrl(const std::string& url) {
  if (m_view) webkit_web_view_load_uri(m_view.get(), url.c_str());
}

void ShellWebPage::reload() {
  if (m_view) webkit_web_view_reload(m_view.get());
}

void ShellWebPage::evaluateJavaScript(const std::string& script) {
  if (!m_view) return;
  webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> ShellWebPage::contentOrigin() const {
  auto shell = m_shell.lock();
  return shell ? shell->contentOrigin() : std::nullopt;
}

void ShellWebPage::setBackgroundColor(std::optional<std::uint32_t> argb) {
  if (m_background == argb) return;
  m_background = argb;
  if (m_backdrop) pageBackdropSetColor(m_backdrop, argb);
}

void ShellWebPage::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto page = static_cast<ShellWebPage*>(self)->shared_from_this();
  if (startup_trace::installed() && g_strcmp0(webkit_web_view_get_uri(view), "about:blank") != 0) {
    if (event == WEBKIT_LOAD_STARTED) startup_trace::mark("WebKit: load started");
    if (event == WEBKIT_LOAD_COMMITTED) startup_trace::mark("WebKit: load committed");
    if (event == WEBKIT_LOAD_FINISHED) startup_trace::mark("WebKit: load finished");
  }
  if (event == WEBKIT_LOAD_STARTED) page->m_skipNextFinish = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (std::exchange(page->m_skipNextFinish, false)) return;
  // The end of a load that a newer one replaced is not a finished page.
  if (webkit_web_view_is_loading(view)) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (auto shell = page->m_shell.lock()) shell->loadFinished(uri ? uri : "");
}

gboolean ShellWebPage::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer self) {
  auto page = static_cast<ShellWebPage*>(self)->shared_from_this();
  // load-changed FINISHED follows every failure at once.
  page->m_skipNextFinish = true;
  const std::string url = uri ? uri : "";
  if (isCancelledLoad(error)) {
    kLog.debug("Load stopped before it finished: " + url);
    return TRUE;
  }
  if (auto shell = page->m_shell.lock())
    shell->loadFailed(true, error ? error->message : "unknown error", errorType(error), url);
  // The shell shows its own error screen; WebKit's error page would only flash by.
  return TRUE;
}

void ShellWebPage::onResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                                         gpointer self) {
  auto* page = static_cast<ShellWebPage*>(self);
  g_signal_connect_data(resource, "failed", G_CALLBACK(&ShellWebPage::onResourceFailed),
                        new WeakPage(page->weak_from_this()), &dropWeakPage, GConnectFlags(0));
}

void ShellWebPage::onResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
  auto page = static_cast<WeakPage*>(data)->lock();
  if (!page || !page->m_view) return;
  // The main frame's document is reported by load-failed.
  if (resource == webkit_web_view_get_main_resource(page->m_view.get())) return;
  if (isCancelledLoad(error)) return;
  const char* uri = webkit_web_resource_get_uri(resource);
  if (auto shell = page->m_shell.lock())
    shell->loadFailed(false, error ? error->message : "unknown error", errorType(error), uri ? uri : "");
}

gboolean ShellWebPage::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  std::weak_ptr<AppShell> shell = static_cast<ShellWebPage*>(self)->m_shell;
  ShellPolicyHooks hooks;
  hooks.handBack = [shell](const std::string& url) {
    async::spawn(paymentRedirectHandBack(shell, url), "PaymentHandBack");
  };
  return applyNavigationPolicy(view, decision, type,
                               [&hooks](const NavigationRequest& request) { return shellPolicy(request, hooks); });
}

// No permission request of WebKitGTK names the frame that asks (storage
// access names domains only), and a frame of another site that the page
// delegates a permission to (<iframe allow=...>) asks through the same
// signal. So a request is granted only when it can have come from nowhere
// but the shell's content: the main frame shows the content origin, by its
// URI and its document's security origin, and every frame of the page has
// that origin. Anything else gets WebKit's default, a refusal.
gboolean ShellWebPage::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  auto* page = static_cast<ShellWebPage*>(self);
  // Storage access is asked for on behalf of an embedded site, never the shell's own content.
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return FALSE;
  auto shell = page->m_shell.lock();
  auto own = shell ? shell->contentOrigin() : std::nullopt;
  const char* uri = webkit_web_view_get_uri(view);
  auto requester = webview::originOf(uri ? uri : "");
  if (!own || !requester || *own != *requester) return FALSE;
  auto held = gobject::GRef<WebKitPermissionRequest>::retain(request);
  const std::string mainUri = uri;
  webview::queryPageOrigins(view, [held, mainUri, own = *own](std::optional<webview::PageOrigins> origins) {
    const bool mine = origins && origins->allFramesShareIt &&
                      webview::callerOrigin(mainUri, origins->mainFrame) == std::optional<std::string>(own);
    if (mine)
      webkit_permission_request_allow(held.get());
    else
      webkit_permission_request_deny(held.get());
  });
  return TRUE;
}

gboolean ShellWebPage::onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void ShellWebPage::back() {
  auto self = shared_from_this();
  if (auto shell = m_shell.lock()) shell->backPressed();
}

}  // namespace lumbra
