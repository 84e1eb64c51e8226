#include "app/entry/startup.h"

#include <chrono>
#include <vector>

#include "app/entry/app_services.h"
#include "base/startup_trace.h"
#include "toolkit/async/idle_turn.h"

namespace lumbra {

namespace {
constexpr std::chrono::milliseconds kFirstFrameWait{100};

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
  // The window's first frame goes first. Its showing and drawing hold the
  // main thread for tens of milliseconds, and WebKit's web process, starting
  // meanwhile, waits for that thread's answers. The steps below are ready at
  // once and, at the loop's default priority, ran before GTK drew: the frame
  // came later, with the card's first image in it, and the web process
  // waited for both. Bounded, for a loop too busy ever to fall idle.
  co_await async::idleTurn(nullptr, kFirstFrameWait);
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
