// Every service of the running application, created once by the composition
// root in the order of their dependencies, each handed the collaborators it
// uses. They live until the process ends: nothing frees them, because the
// local server's threads and pending work may still reach them while the
// process exits.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/device/device_facts.h"
#include "app/device/file_hand_over.h"
#include "app/device/process_exit.h"
#include "app/device/push_messaging_service.h"
#include "app/device/save_dialog.h"
#include "app/device/system_chrome.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/platform/log/log_store.h"
#include "app/platform/native/app_link_events.h"
#include "app/platform/net/local_identity.h"
#include "app/server/file_server.h"
#include "app/shell/app_shell.h"
#include "app/store/app_link_service.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "app/store/splash_config.h"
#include "lumbra/build_settings.h"

namespace lumbra {

struct AppServices {
  // The local server presents `identity`, and the HTTP clients and the web
  // view trust exactly its certificate for the local server.
  explicit AppServices(LocalIdentity identity);
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const LocalIdentity identity;
  CryptoService crypto;
  LogStore log{crypto};
  LocalStorageService storage{crypto};
  StreamSessions streams;
  AppVariant variant;
  // The program's link channels, listened to by the link service from its start.
  AppLinkEvents linkEvents;
  AppLinkService links;
  SplashConfig splash;
  GlobalStateService globalState;
  SdkManager sdks{storage, build::kBundlePublicKey};
  FileServer server{RouterSources{storage, streams}, identity};
  DeviceFacts deviceFacts;
  SystemChrome chrome;
  PushMessagingService push;
  ProcessExit exit;
  std::unique_ptr<SaveDialog> saveDialog;
  // How Share logs gives the archive to the user.
  FileHandOver logHandOver;
};

// What the web-view integrity check is given besides the system's facts.
struct IntegrityInputs {
  // The shell's web view, or null while there is none.
  std::function<WebKitWebView*()> shellView;
  // Libraries LD_PRELOAD may name: none in the product; the test build's
  // composition root names its sanitizer runtimes.
  std::vector<std::string> allowedPreloads;
};
// Where the link service takes its links from: the program's link channels.
AppLinkService::LinkSource linkSource(AppServices& services);

// What the shell component is handed: the configuration, bundles, variant and
// links of `services`, the local server's bundle URLs, the log's flush and
// the web-view integrity check on this build's module and this process.
AppShellDeps shellDeps(AppServices& services, IntegrityInputs integrity = {});

}  // namespace lumbra
