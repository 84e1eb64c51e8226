// The shell web page: the one WebKitWebView that shows the web application,
// configured for it and wired to the shell. It is both the host the shell
// drives (load, reload, scripts) and the page the bridge serves; what the
// view reports (loads finished or failed, console output, back requests) goes
// to the shell's page rules, which decide what it means.
//
//   auto page = ShellWebPage::create(shell, installBridge, identity);   // WebContext::setUp() has run
//   gtk_overlay_set_child(stack, page->widget());
//
// The view starts at "about:blank" and tells the shell it exists at once; the
// shell loads the start URL when it has one. The composition root may make
// the first page's view at the very start of the process (startView), so that
// WebKit starts its web and network processes while the services and the
// boot get ready; the page then takes that view instead of a new one. Once the shell has accepted the
// view, `installBridge` (wired by the composition root) creates the bridge
// handler and hands it to serveBridge. Dropping the page destroys the view,
// and with it the bridge handler.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/bridge_page.h"
#include "app/shell/app_shell.h"
#include "toolkit/gobject/gref.h"
#include "toolkit/webview/script_handlers.h"

namespace lumbra {

class BackControls;
class BridgeHandler;
class LocalIdentity;

class ShellWebPage final : public ShellPageHost, public BridgePage, public std::enable_shared_from_this<ShellWebPage> {
 public:
  static constexpr const char* kHandlerName = "AppBridge";

  using BridgeInstaller = std::function<void(ShellWebPage& page)>;

  // A view at "about:blank", its web process starting; WebContext::setUp()
  // must have run.
  static gobject::GRef<WebKitWebView> startView();

  // The view trusts the certificate of `localServer` for the local server
  // (before anything but "about:blank" is loaded). `startedView`, when
  // given, is a view from startView() that nothing else uses.
  static std::shared_ptr<ShellWebPage> create(std::shared_ptr<AppShell> shell, BridgeInstaller installBridge,
                                              const LocalIdentity& localServer,
                                              gobject::GRef<WebKitWebView> startedView = {});
  ~ShellWebPage() override;
  ShellWebPage(const ShellWebPage&) = delete;
  ShellWebPage& operator=(const ShellWebPage&) = delete;

  // The area the owner places in its screen stack: the background colour with
  // the (transparent) web view above it.
  GtkWidget* widget() const { return m_host.get(); }
  WebKitWebView* view() const { return m_view.get(); }

  // ShellPageHost
  void loadUrl(const std::string& url) override;
  void reload() override;
  void evaluateJavaScript(const std::string& script) override;

  // BridgePage
  std::optional<std::string> contentOrigin() const override;

  // Answers the page's AppBridge calls with `handler` (held weakly: the
  // shell owns it).
  void serveBridge(const std::shared_ptr<BridgeHandler>& handler);

  // The page leaves the screen: the shell forgets the view and its bridge
  // now, and nothing the view still reports reaches the shell afterwards.
  void detach();

  // ARGB painted behind the view; absent paints nothing (the window shows).
  void setBackgroundColor(std::optional<std::uint32_t> argb);
  std::optional<std::uint32_t> backgroundColor() const { return m_background; }

 private:
  ShellWebPage(std::shared_ptr<AppShell> shell, BridgeInstaller installBridge);
  void build(const LocalIdentity& localServer, gobject::GRef<WebKitWebView> startedView);
  void configureSettings();
  void connectSignals();
  void announce();

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                               gpointer self);
  static void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                    gpointer self);
  static void onResourceFailed(WebKitWebResource* resource, GError* error, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer self);

  void back();

  std::weak_ptr<AppShell> m_shell;
  BridgeInstaller m_installBridge;
  std::optional<std::uint32_t> m_background;
  // A main-frame load that failed still reports its end; that end is not a
  // finished page and must not reach the shell.
  bool m_skipNextFinish = false;

  gobject::GRef<GtkWidget> m_host;
  GtkWidget* m_backdrop = nullptr;
  std::unique_ptr<BackControls> m_backControls;
  gobject::GRef<WebKitWebView> m_view;
  std::unique_ptr<webview::ScriptHandlers> m_handlers;
  gobject::SignalConnection m_loadChanged;
  gobject::SignalConnection m_loadFailed;
  gobject::SignalConnection m_resourceStarted;
  gobject::SignalConnection m_decidePolicy;
  gobject::SignalConnection m_permission;
  gobject::SignalConnection m_contextMenu;
};

}  // namespace lumbra
