// The application's start inside the program's window, and the composition
// root: the local server's identity and the services, handed their
// collaborators; the log, so that everything after it is captured; the
// process hooks; the web context before any web view; then the start-up
// sequence, which attaches the root component once the cipher and the log
// store are ready.
#include "app/entry/entry.h"

#include <memory>
#include <string>

#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "app/entry/bridge_wiring.h"
#include "app/entry/local_server_identity.h"
#include "app/entry/startup.h"
#include "app/platform/log/error_report.h"
#include "app/platform/log/log_export.h"
#include "app/shell/app_shell.h"
#include "app/ui/shell_window.h"
#include "app/web/shell_web_page.h"
#include "toolkit/async/task.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/web_context.h"

namespace lumbra {

namespace {

// The root component on screen, for those who show pages above it.
struct MountedRoot {
  ShellWindow* window = nullptr;
};

struct RootOwner {
  ShellWindow* root;
  std::shared_ptr<MountedRoot> mounted;
};

// The root component lives as long as the window that shows it; "destroy"
// comes before the window takes its children apart.
void onWindowDestroy(GtkWidget* window, gpointer data) {
  g_signal_handlers_disconnect_by_data(window, data);
  auto* owner = static_cast<RootOwner*>(data);
  owner->mounted->window = nullptr;
  delete owner->root;
  delete owner;
}

void attachRoot(const AppHostContext& host, AppServices& s) {
  auto mounted = std::make_shared<MountedRoot>();
  IntegrityInputs integrity;
  integrity.shellView = [mounted]() -> WebKitWebView* {
    ShellWebPage* page = mounted->window ? mounted->window->webPage() : nullptr;
    return page ? page->view() : nullptr;
  };
  auto shell = AppShell::create(shellDeps(s, std::move(integrity)));
  std::weak_ptr<AppShell> weakShell = shell;
  ShellHandles handles;
  handles.shell = [weakShell] { return weakShell.lock(); };
  handles.pageStack = [mounted]() -> PageStack* { return mounted->window; };
  auto installBridge = bridgeInstaller(shell, buildActionTable(s, std::move(handles)));
  const LocalIdentity& identity = s.identity;
  auto makePage = [shell, installBridge, &identity] { return ShellWebPage::create(shell, installBridge, identity); };
  auto shareLogs = [&s] {
    return exportLogs(s.log,
                      [&s](std::filesystem::path archive) { return s.logHandOver.handOver(std::move(archive)); });
  };
  auto* root = new ShellWindow(shell, s.splash, host.window, makePage, shareLogs);
  mounted->window = root;
  gtk_box_append(GTK_BOX(host.content), root->widget());
  auto* owner = new RootOwner{root, mounted};
  g_signal_connect(host.window, "destroy", G_CALLBACK(&onWindowDestroy), owner);
  shell->initialise();
}

// The services of the running application, for the write-out at the end.
AppServices* g_services = nullptr;

async::Task<void> writeOut(LogStore& log, std::string reason, std::function<void()> done) {
  Logger("App").info("Process ending: " + reason);
  co_await log.flush();
  done();
}

}  // namespace

void writeOutBeforeExit(std::string_view reason, std::function<void()> done) {
  if (!g_services) return done();
  async::spawn(writeOut(g_services->log, std::string(reason), std::move(done)), "App");
}

void startApplication(const AppHostContext& host) {
  // Alive until the process ends; see app_services.h. The local server's
  // identity comes first: the server, the HTTP clients and the web view all
  // use it. At an installation's first start this makes its key, before the
  // window shows anything.
  auto* services = new AppServices(loadLocalServerIdentity());
  g_services = services;
  // Before anything logs: every line from here on reaches the log store.
  installLogSink(&services->log);
  installProcessHooks(services->log);
  reportLocalServerIdentity(services->identity);
  if (!host.content || !GTK_IS_BOX(host.content) || !host.window || !gdk_display_get_default()) {
    reportError("App", "no window to show the application in");
    return;
  }
  webview::WebContext::setUp();
  // The window and its content area live as long as the program's window does.
  AppHostContext context = host;
  async::spawn(runStartup(*services, [context, services] { attachRoot(context, *services); }));
}

}  // namespace lumbra
