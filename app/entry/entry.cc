// The application's start inside the program's window: the process hooks
// first, so that everything after them is captured; the web context before
// any web view; then the start-up sequence, which attaches the root component
// once the cipher and the log store are ready.
#include "app/entry/entry.h"

#include <memory>

#include "app/entry/action_registry.h"
#include "app/entry/bridge_wiring.h"
#include "app/entry/startup.h"
#include "app/platform/log/error_report.h"
#include "app/platform/log/log_export.h"
#include "app/platform/log/log_store.h"
#include "app/shell/app_shell.h"
#include "app/ui/shell_window.h"
#include "toolkit/async/task.h"
#include "toolkit/webview/web_context.h"

namespace lumbra {

namespace {

// The root component lives as long as the window that shows it; "destroy"
// comes before the window takes its children apart.
void onWindowDestroy(GtkWidget* window, gpointer root) {
  g_signal_handlers_disconnect_by_data(window, root);
  delete static_cast<ShellWindow*>(root);
}

void keepWithWindow(GtkWindow* window, ShellWindow* root) {
  g_signal_connect(window, "destroy", G_CALLBACK(&onWindowDestroy), root);
}

void attachRoot(const AppHostContext& host) {
  auto shell = AppShell::create();
  auto installBridge = bridgeInstaller(shell, buildActionTable());
  auto makePage = [shell, installBridge] { return ShellWebPage::create(shell, installBridge); };
  auto* root = new ShellWindow(shell, host.window, makePage, [] { return exportLogs(); });
  gtk_box_append(GTK_BOX(host.content), root->widget());
  keepWithWindow(host.window, root);
  shell->initialise();
}

}  // namespace

void startApplication(const AppHostContext& host) {
  // Before anything logs: every line from here on reaches the log store.
  installLogSink(&LogStore::instance());
  installProcessHooks();
  if (!host.content || !GTK_IS_BOX(host.content) || !host.window || !gdk_display_get_default()) {
    reportError("App", "no window to show the application in");
    return;
  }
  webview::WebContext::setUp();
  // The window and its content area live as long as the program's window does.
  AppHostContext context = host;
  async::spawn(runStartup([context] { attachRoot(context); }));
}

}  // namespace lumbra
