#include "app/entry/app_services.h"

#include "app/entry/descriptor_limit.h"

namespace lumbra {

namespace {

GlobalStateOptions configOptions(const AppVariant& variant) {
  GlobalStateOptions options;
  options.projectId = [&variant] { return variant.fixedProjectId(); };
  return options;
}

}  // namespace

AppServices::AppServices()
    : globalState(storage, configOptions(variant)),
      push(makeChannelPushMessagingClient(), makeChannelLocalNotificationClient()),
      exit([this] { return log.flush(); }),
      saveDialog(makeDesktopSaveDialog()) {
  // Before the local server starts and sizes its connection limit from it.
  raiseDescriptorLimit();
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
