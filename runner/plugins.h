// The platform plugins, registered in their fixed order: device information,
// push-messaging core, push messaging, web view, local notifications, in-app
// review, package information, standard directories, URL launcher.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "runner/plugin_registry.h"
#include "runner/push_client.h"
#include "runner/url_launcher_plugin.h"

namespace lumbra::runner {

struct PluginEnvironment {
  channels::BinaryMessenger* messenger = nullptr;
  GApplication* application = nullptr;  // sends notifications, receives their taps
  std::function<void()> presentWindow;  // a notification tap brings the window forward
  PushClient* pushClient = nullptr;
  std::string webExtensionDir;
  UrlOpener urlOpener = UrlOpener::system();
};

// What `environment` points to must outlive the registry.
void registerPlugins(PluginRegistry& registry, const PluginEnvironment& environment);

}  // namespace lumbra::runner
