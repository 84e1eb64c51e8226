/*
 * Builds nine plugins on one shared messenger and gives the registry ownership of each. The order
 * of the calls matters: the registry destroys in reverse, so a plugin may rely on those added
 * above it.
 */
#include "runner/plugins.h"

#include "runner/device_info_plugin.h"
#include "runner/directories_plugin.h"
#include "runner/in_app_review_plugin.h"
#include "runner/local_notifications_plugin.h"
#include "runner/package_info_plugin.h"
#include "runner/push_core_plugin.h"
#include "runner/push_messaging_plugin.h"
#include "runner/webview_plugin.h"

namespace lumbra::runner {

void registerPlugins(PluginRegistry& registry, const PluginEnvironment& env) {
  // The messenger, and pushClient below, default to null in PluginEnvironment and are dereferenced
  // unchecked, so the caller must set both.
  channels::BinaryMessenger& messenger = *env.messenger;
  registry.add("device_info", std::make_unique<DeviceInfoPlugin>(messenger));
  // Both push plugins get the same client: push_messaging looks there for the app that push_core
  // created.
  registry.add("push_core", std::make_unique<PushCorePlugin>(messenger, *env.pushClient));
  registry.add("push_messaging", std::make_unique<PushMessagingPlugin>(messenger, *env.pushClient));
  registry.add("webview", std::make_unique<WebViewPlugin>(messenger, env.webExtensionDir));
  registry.add("local_notifications",
               std::make_unique<LocalNotificationsPlugin>(messenger, env.application, env.presentWindow));
  registry.add("in_app_review", std::make_unique<InAppReviewPlugin>(messenger));
  registry.add("package_info", std::make_unique<PackageInfoPlugin>(messenger));
  registry.add("directories", std::make_unique<DirectoriesPlugin>(messenger));
  registry.add("url_launcher", std::make_unique<UrlLauncherPlugin>(messenger, env.urlOpener));
}

}  // namespace lumbra::runner
