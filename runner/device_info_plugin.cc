/*
 * Answers the device-information channel: its one known method gets the result of readDeviceInfo
 * for the stored paths and the build's application id, read again on each call, and other methods
 * are answered as not implemented.
 */
#include "runner/device_info_plugin.h"

#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::device_info;

DeviceInfoPlugin::DeviceInfoPlugin(channels::BinaryMessenger& messenger, DeviceInfoPaths paths)
    : ChannelPlugin(messenger, names::kChannel), m_paths(std::move(paths)) {}

void DeviceInfoPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kGetDeviceInfo) {
    return responder.success(readDeviceInfo(m_paths, build::kAppId));
  }
  responder.notImplemented();
}

}  // namespace lumbra::runner
