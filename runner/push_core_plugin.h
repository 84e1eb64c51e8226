// Push-messaging core plugin: push_core_channel, the registry of service apps.
#pragma once

#include "runner/plugin_registry.h"
#include "runner/push_client.h"

namespace lumbra::runner {

class PushCorePlugin : public ChannelPlugin {
 public:
  // `client` must outlive the plugin.
  PushCorePlugin(channels::BinaryMessenger& messenger, PushClient& client);

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
  void initializeApp(const channels::ChannelValue& args, const channels::MethodResponder& responder);

  PushClient& m_client;
};

// {"name", "options"} as the channel carries an app.
channels::ChannelValue pushAppToChannel(const PushApp& app);

}  // namespace lumbra::runner
