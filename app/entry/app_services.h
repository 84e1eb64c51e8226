// Every service of the running application, created once by the composition
// root in the order of their dependencies, each handed the collaborators it
// uses. They live until the process ends: nothing frees them, because the
// local server's threads and pending work may still reach them while the
// process exits.
#pragma once

#include <memory>

#include "app/device/device_facts.h"
#include "app/device/process_exit.h"
#include "app/device/push_messaging_service.h"
#include "app/device/save_dialog.h"
#include "app/device/system_chrome.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/platform/log/log_store.h"
#include "app/server/file_server.h"
#include "app/shell/app_shell.h"
#include "app/store/app_link_service.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "app/store/splash_config.h"

namespace lumbra {

struct AppServices {
  AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  CryptoService crypto;
  LogStore log{crypto};
  LocalStorageService storage{crypto};
  StreamSessions streams;
  AppVariant variant;
  AppLinkService links;
  SplashConfig splash;
  GlobalStateService globalState;
  SdkManager sdks{storage};
  FileServer server{RouterSources{storage, streams}};
  DeviceFacts deviceFacts;
  SystemChrome chrome;
  PushMessagingService push;
  ProcessExit exit;
  std::unique_ptr<SaveDialog> saveDialog;
};

// What the shell component is handed: the configuration, bundles, variant and
// links of `services`, the local server's bundle URLs and the log's flush.
AppShellDeps shellDeps(AppServices& services);

}  // namespace lumbra
