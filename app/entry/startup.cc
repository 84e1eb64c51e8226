#include "app/entry/startup.h"

#include <vector>

#include "app/entry/app_services.h"
#include "base/startup_trace.h"

namespace lumbra {

namespace {
async::Task<void> startFileServer(FileServer& server) {
  (void)co_await server.start();
  startup_trace::mark("server listening");
}

async::Task<void> loadVariant(AppVariant& variant) {
  co_await variant.load();
  startup_trace::mark("variant loaded");
}

async::Task<void> initConfiguration(GlobalStateService& globalState) {
  co_await globalState.init();
  startup_trace::mark("configuration init done");
}
}  // namespace

async::Task<void> runStartup(AppServices& s, std::function<void()> attachUi) {
  co_await s.crypto.init();
  startup_trace::mark("crypto ready");
  co_await s.log.init();
  startup_trace::mark("log store ready");
  s.links.start(linkSource(s));
  if (attachUi) attachUi();
  co_await s.storage.init();
  startup_trace::mark("store ready");
  auto splash = s.splash.start();

  std::vector<async::Task<void>> tasks;
  tasks.push_back(startFileServer(s.server));
  tasks.push_back(loadVariant(s.variant));
  tasks.push_back(initConfiguration(s.globalState));
  co_await async::whenAll(std::move(tasks));
  co_await std::move(splash);
  startup_trace::mark("splash ready");
}

}  // namespace lumbra
