// Device-information plugin: device_info_channel.
#pragma once

#include "runner/device_info.h"
#include "runner/plugin_registry.h"

namespace lumbra::runner {

class DeviceInfoPlugin : public ChannelPlugin {
 public:
  explicit DeviceInfoPlugin(channels::BinaryMessenger& messenger, DeviceInfoPaths paths = {});

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
  // Kept from construction and passed to each readDeviceInfo call; the constructor's default
  // argument leaves it default-constructed, and a caller can supply other paths instead.
  DeviceInfoPaths m_paths;
};

}  // namespace lumbra::runner
