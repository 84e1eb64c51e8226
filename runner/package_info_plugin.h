// Package-information plugin: package_info_channel, from the build settings.
#pragma once

#include "runner/plugin_registry.h"

namespace lumbra::runner {

class PackageInfoPlugin : public ChannelPlugin {
 public:
  explicit PackageInfoPlugin(channels::BinaryMessenger& messenger);

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
};

}  // namespace lumbra::runner
