#include "app/entry/app_services.h"

#include <utility>

#include "app/platform/net/app_dio.h"

namespace lumbra {

namespace {

GlobalStateOptions configOptions(const AppVariant& variant) {
  GlobalStateOptions options;
  options.projectId = [&variant] { return variant.fixedProjectId(); };
  return options;
}

}  // namespace

AppServices::AppServices(LocalIdentity localIdentity)
    : identity(std::move(localIdentity)),
      globalState(storage, configOptions(variant)),
      push(makeChannelPushMessagingClient(), makeChannelLocalNotificationClient()),
      exit([this] { return log.flush(); }),
      saveDialog(makeDesktopSaveDialog()) {
  // Before any request: the configuration and the bundles may come from the
  // local server's own names (the demo platform does), and so may what the
  // bridge fetches.
  AppDio::trustLocalServer(identity);
}

AppShellDeps shellDeps(AppServices& s) {
  AppShellDeps deps;
  deps.globalState = &s.globalState;
  deps.sdkManager = &s.sdks;
  deps.variant = &s.variant;
  deps.links = &s.links;
  deps.bundleUrl = [&s](const std::string& dir, const std::string& file) { return s.server.sdkUrl(dir, file); };
  deps.flushLog = [&s] { return s.log.flush(); };
  return deps;
}

}  // namespace lumbra
