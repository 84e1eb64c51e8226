#include "app/entry/startup.h"

#include <vector>

#include "app/entry/app_services.h"

namespace lumbra {

namespace {
async::Task<void> startFileServer(FileServer& server) { (void)co_await server.start(); }
}  // namespace

async::Task<void> runStartup(AppServices& s, std::function<void()> attachUi) {
  co_await s.crypto.init();
  co_await s.log.init();
  s.links.start(linkSource(s));
  if (attachUi) attachUi();
  co_await s.storage.init();
  auto splash = s.splash.start();

  std::vector<async::Task<void>> tasks;
  tasks.push_back(startFileServer(s.server));
  tasks.push_back(s.variant.load());
  tasks.push_back(s.globalState.init());
  co_await async::whenAll(std::move(tasks));
  co_await std::move(splash);
}

}  // namespace lumbra
