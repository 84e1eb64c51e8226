// The application's start inside the program's window, and the composition
// root: the local server's identity and the services, handed their
// collaborators; the log, so that everything after it is captured; the
// process hooks; the web context and the first web view, so that WebKit's
// processes start while the boot runs; then the start-up sequence, which
// attaches the root component once the cipher and the log store are ready.
#include "app/entry/entry.h"

#include <adwaita.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <utility>

#include <malloc.h>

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
#include "app/web/started_view.h"
#include "base/code_pages.h"
#include "base/startup_trace.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/async/task.h"
#include "toolkit/gobject/gref.h"
#include "toolkit/log/logger.h"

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

// Once the web application is on screen and the overlay has gone, what the
// start used and freed (the configuration and bundle checks, the overlay's
// textures, the GPU driver's shader compilation) is still held by the
// allocator, a few megabytes in the middle of the heap; it goes back to the
// system then, once. So do the mappings of the code the start ran once, in
// the libraries that only the shell brings: ours (about 3 MB of it after a
// start, of which a sixth runs again), OpenSSL's (the local server and the
// shell's own checks) and libadwaita's (the window's widgets).
void releaseStartMemory(const std::shared_ptr<AppShell>& shell) {
  auto released = std::make_shared<bool>(false);
  std::weak_ptr<AppShell> weakShell = shell;
  shell->listen([weakShell, released] {
    auto s = weakShell.lock();
    if (*released || !s || !s->state().pageLoaded || !s->state().overlayDismissed) return;
    *released = true;
    async::deferredInvoke(
        nullptr,
        [] {
          malloc_trim(0);
          releaseProgramCodePages();
          releaseCodePages(reinterpret_cast<const void*>(&releaseStartMemory));
          releaseCodePages(reinterpret_cast<const void*>(&SSL_CTX_new));
          releaseCodePages(reinterpret_cast<const void*>(&EVP_MD_CTX_new));
          releaseCodePages(reinterpret_cast<const void*>(&adw_init));
        },
        async::LoopPriority::Idle);
  });
}

void attachRoot(const AppHostContext& host, AppServices& s, gobject::GRef<WebKitWebView> startedView) {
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
  // The first page takes the view started with the process; every later one
  // makes its own.
  auto firstView = std::make_shared<StartedView>(shell, std::move(startedView));
  auto makePage = [shell, installBridge, &identity, firstView] {
    return ShellWebPage::create(shell, installBridge, identity, firstView->take());
  };
  auto shareLogs = [&s] {
    return exportLogs(s.log,
                      [&s](std::filesystem::path archive) { return s.logHandOver.handOver(std::move(archive)); });
  };
  auto* root = new ShellWindow(shell, s.splash, host.window, makePage, shareLogs);
  mounted->window = root;
  gtk_box_append(GTK_BOX(host.content), root->widget());
  startup_trace::mark("root attached");
  auto* owner = new RootOwner{root, mounted};
  g_signal_connect(host.window, "destroy", G_CALLBACK(&onWindowDestroy), owner);
  releaseStartMemory(shell);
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
  startup_trace::mark("libApp entered");
  // Alive until the process ends; see app_services.h. The local server's
  // identity comes first: the server, the HTTP clients and the web view all
  // use it. At an installation's first start this makes its key, before the
  // window shows anything.
  auto* services = new AppServices(loadLocalServerIdentity());
  g_services = services;
  startup_trace::mark("services made");
  // Before anything logs: every line from here on reaches the log store.
  installLogSink(&services->log);
  installProcessHooks(services->log);
  reportLocalServerIdentity(services->identity);
  if (!host.content || !GTK_IS_BOX(host.content) || !host.window || !gdk_display_get_default()) {
    reportError("App", "no window to show the application in");
    return;
  }
  // The shell's first web view, before the start-up sequence (WebContext::setUp
  // sets the extension directory and its sandbox path first, and what it
  // reports reaches the log store): WebKit starts its web and network
  // processes, about a third of a second, while the boot gets ready. Nothing
  // but "about:blank" is loaded into it before the page that takes it trusts
  // the local server.
  auto startedView = std::make_shared<gobject::GRef<WebKitWebView>>(ShellWebPage::startView());
  startup_trace::mark("web view started");
  // The window and its content area live as long as the program's window does.
  AppHostContext context = host;
  async::spawn(runStartup(*services, [context, services, startedView] {
    attachRoot(context, *services, std::exchange(*startedView, {}));
  }));
}

}  // namespace lumbra
