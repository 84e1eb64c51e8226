#include "app/entry/app_services.h"

#include <filesystem>
#include <utility>

#include "app/entry/descriptor_limit.h"
#include "app/platform/log/log_export.h"
#include "app/platform/net/app_dio.h"
#include "app/web/integrity_check.h"
#include "app/web/system_integrity_facts.h"
#include "base/i18n.h"
#include "lumbra/build_settings.h"

namespace lumbra {

namespace {

async::Task<std::optional<std::string>> runIntegrityCheck(std::shared_ptr<const IntegrityCheck> check) {
  co_return check->run();
}

GlobalStateOptions configOptions(const AppVariant& variant, std::shared_ptr<HttpConnections> connections) {
  GlobalStateOptions options;
  options.projectId = [&variant] { return variant.fixedProjectId(); };
  options.connections = std::move(connections);
  return options;
}

}  // namespace

AppServices::AppServices(LocalIdentity localIdentity)
    : identity(std::move(localIdentity)),
      links(std::string(build::kUrlScheme)),
      globalState(storage, configOptions(variant, platformConnections)),
      push(makeChannelPushMessagingClient(), makeChannelLocalNotificationClient()),
      exit([this] { return log.flush(); }),
      saveDialog(makeDesktopSaveDialog()),
      logHandOver(showInFileManager, *saveDialog, {N_("Save Logs"), "logs.zip"}) {
  // Before any request: the configuration and the bundles may come from the
  // local server's own names (the demo platform does), and so may what the
  // bridge fetches.
  AppDio::trustLocalServer(identity);
  // Before the local server starts and sizes its connection limit from it.
  raiseDescriptorLimit();
}

AppLinkService::LinkSource linkSource(AppServices& s) {
  return [&s](AppLinkService::LinkHandler onLink) { return s.linkEvents.listen(std::move(onLink)); };
}

AppShellDeps shellDeps(AppServices& s, IntegrityInputs integrity) {
  AppShellDeps deps;
  deps.globalState = &s.globalState;
  deps.sdkManager = &s.sdks;
  deps.variant = &s.variant;
  deps.links = &s.links;
  deps.bundleUrl = [&s](const std::string& dir, const std::string& file) { return s.server.sdkUrl(dir, file); };
  deps.flushLog = [&s] { return s.log.flush(); };
  // A sanitizer build's processes carry its runtime in LD_PRELOAD, which
  // WebKit's web processes need for the instrumented extension; no other
  // build has one.
  if (!build::kSanitizerRuntime.empty())
    integrity.allowedPreloads.emplace_back(std::filesystem::path(build::kSanitizerRuntime).filename().string());
  auto check = std::make_shared<const IntegrityCheck>(
      std::make_shared<const SystemIntegrityFacts>(std::move(integrity.shellView)),
      IntegrityCheck::thisBuild(std::move(integrity.allowedPreloads)));
  deps.integrityCheck = [check] { return runIntegrityCheck(check); };
  return deps;
}

}  // namespace lumbra
