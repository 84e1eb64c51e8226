/*
 * Answers one method with four texts that stay the same for the whole run, and other methods with
 * not-implemented.
 */
#include "runner/package_info_plugin.h"

#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::package_info;

PackageInfoPlugin::PackageInfoPlugin(channels::BinaryMessenger& messenger)
    : ChannelPlugin(messenger, names::kChannel) {}

void PackageInfoPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kGetAll) {
    // Returning here keeps notImplemented() below from answering the same call a second time.
    return responder.success(channels::ChannelMap{
        {"appName", "Lumbra"},
        {"packageName", build::kAppId},
        {"version", build::kAppVersion},
        {"buildNumber", build::kBuildNumber},
    });
  }
  responder.notImplemented();
}

}  // namespace lumbra::runner
