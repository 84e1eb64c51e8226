#include "app/entry/startup.h"

#include <vector>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "app/server/file_server.h"
#include "app/store/app_link_service.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/splash_config.h"

namespace lumbra {

namespace {
async::Task<void> startFileServer() { (void)co_await FileServer::instance().start(); }
}  // namespace

async::Task<void> runStartup(std::function<void()> attachUi) {
  co_await CryptoService::instance().init();
  co_await LogStore::instance().init();
  AppLinkService::instance().start();
  if (attachUi) attachUi();
  co_await LocalStorageService::instance().init();
  auto splash = SplashConfig::instance().start();

  std::vector<async::Task<void>> tasks;
  tasks.push_back(startFileServer());
  tasks.push_back(AppVariant::instance().load());
  tasks.push_back(GlobalStateService::instance().init());
  co_await async::whenAll(std::move(tasks));
  co_await std::move(splash);
}

}  // namespace lumbra
