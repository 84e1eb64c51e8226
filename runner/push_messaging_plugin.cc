/*
 * Carries push messaging both ways between the client and the channels. Calls come in through
 * handle(), which checks the method, then the default app, then the arguments, and replies once
 * with the client's result or its PushError. Messages go out through forward(), which the client
 * calls as its listener for as long as the plugin lives.
 */
#include "runner/push_messaging_plugin.h"

#include "protocol/channel_names.h"
#include "runner/channel_args.h"

namespace lumbra::runner {

namespace names = channels::names;

namespace {

channels::ChannelValue optionalText(const std::optional<std::string>& text) {
  return text ? channels::ChannelValue(*text) : channels::ChannelValue();
}

}  // namespace

channels::ChannelValue pushMessageToChannel(const PushMessage& message) {
  channels::ChannelMap data;
  for (const auto& [key, value] : message.data) data.set(key, value);
  // Stays an empty value when the message has no notification, so the key is still present in the
  // map; android below works the same way.
  channels::ChannelValue notification;
  if (message.notification) {
    const PushNotification& n = *message.notification;
    channels::ChannelValue android;
    if (n.android) {
      android = channels::ChannelMap{{"channelId", n.android->channelId}, {"imageUrl", n.android->imageUrl}};
    }
    notification = channels::ChannelMap{{"title", n.title}, {"body", n.body}, {"android", android}};
  }
  return channels::ChannelMap{
      {"messageId", optionalText(message.messageId)},
      {"from", optionalText(message.from)},
      {"category", optionalText(message.category)},
      {"collapseKey", optionalText(message.collapseKey)},
      {"data", std::move(data)},
      {"notification", std::move(notification)},
      {"sentTime", message.sentTimeMs},
      {"ttl", message.ttlSeconds},
  };
}

PushMessagingPlugin::PushMessagingPlugin(channels::BinaryMessenger& messenger, PushClient& client)
    : ChannelPlugin(messenger, names::push::kChannel),
      m_client(client),
      m_events(messenger, std::string(names::push::kEventsChannel)) {
  // The listener captures this, so the client must not keep it beyond the plugin's life; the
  // destructor takes it out again. The client holds one listener, so this replaces an earlier one.
  m_client.setMessageListener(
      [this](const PushMessage& message, PushDelivery delivery) { forward(message, delivery); });
}

PushMessagingPlugin::~PushMessagingPlugin() { m_client.setMessageListener(nullptr); }

void PushMessagingPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  const auto& m = call.method;
  // Unknown methods are turned away before the app check, so they get not-implemented even when no
  // app exists. A new method must be added to this list as well as to the branches below.
  if (m != names::push::kRequestPermission && m != names::push::kGetToken && m != names::push::kSubscribeToTopic &&
      m != names::push::kUnsubscribeFromTopic && m != names::push::kGetInitialMessage) {
    return responder.notImplemented();
  }
  // Applies to all five methods, even the permission request: initializeApp on the core channel
  // has to come first.
  if (!m_client.app(names::push_core::kDefaultAppName)) {
    return responder.error(std::string(names::push::kErrorNoApp),
                           "No push app \"[DEFAULT]\" has been created: initialize one first");
  }
  try {
    if (m == names::push::kRequestPermission) {
      PermissionRequest request{argBool(call.arguments, "alert", true), argBool(call.arguments, "badge", true),
                                argBool(call.arguments, "sound", true)};
      AuthorizationStatus status = m_client.requestPermission(request);
      return responder.success(channels::ChannelMap{{"authorizationStatus", authorizationStatusName(status)}});
    }
    // A client without a token may return nothing, sent as an empty value, or throw, sent as an
    // error.
    if (m == names::push::kGetToken) return responder.success(optionalText(m_client.token()));
    if (m == names::push::kGetInitialMessage) {
      auto message = m_client.initialMessage();
      return responder.success(message ? pushMessageToChannel(*message) : channels::ChannelValue());
    }
    // Only subscribe and unsubscribe get this far, which is why the else below needs no test of
    // its own.
    std::optional<std::string> topic = argText(call.arguments, "topic");
    if (!topic || topic->empty()) return responder.error("invalid-topic", "A topic is required");
    if (m == names::push::kSubscribeToTopic) {
      // With PlatformPushClient a topic such as "news" throws here, so success() is skipped and
      // the catch replies with the error's code and text.
      m_client.subscribeToTopic(*topic);
    } else {
      m_client.unsubscribeFromTopic(*topic);
    }
    responder.success();
  } catch (const PushError& e) {
    responder.error(e.code(), e.what());
  }
}

void PushMessagingPlugin::forward(const PushMessage& message, PushDelivery delivery) {
  std::string_view method =
      delivery == PushDelivery::Foreground ? names::push::kOnMessage : names::push::kOnMessageOpenedApp;
  // Whether the library listens or not, there is nothing more to do here.
  m_events.invokeMethod(method, pushMessageToChannel(message), [](channels::MethodReply, std::exception_ptr) {});
}

}  // namespace lumbra::runner
