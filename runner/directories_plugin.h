// Standard-directories plugin: path_provider_channel (XDG base directories).
#pragma once

#include "runner/plugin_registry.h"

namespace lumbra::runner {

class DirectoriesPlugin : public ChannelPlugin {
 public:
  explicit DirectoriesPlugin(channels::BinaryMessenger& messenger);

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
};

}  // namespace lumbra::runner
