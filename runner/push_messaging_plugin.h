// Push-messaging plugin: push_messaging_channel, and the messages the client
// receives, sent on to the library's push_messaging_events_channel.
#pragma once

#include "runner/plugin_registry.h"
#include "runner/push_client.h"

namespace lumbra::runner {

class PushMessagingPlugin : public ChannelPlugin {
 public:
  // `client` must outlive the plugin.
  PushMessagingPlugin(channels::BinaryMessenger& messenger, PushClient& client);
  ~PushMessagingPlugin() override;

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
  void forward(const PushMessage& message, PushDelivery delivery);

  PushClient& m_client;
  channels::MethodChannel m_events;
};

// The message map of the events channel (keys in channel_names.h).
channels::ChannelValue pushMessageToChannel(const PushMessage& message);

}  // namespace lumbra::runner
