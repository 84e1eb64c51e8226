/*
 * Turns the client's calls into native channel calls, and the loosely typed answers into the plain
 * structs of the header. Requests go out through callNativeOrThrow, so a failed call leaves the
 * coroutine as an exception. Messages come the other way: the first listen installs a call handler
 * on the events channel, receive picks the stream from the method name, and the listeners of that
 * stream get the message. Both initialMessage and receive read a message with messageFromChannel.
 */
#include "app/device/push_messaging_client.h"

#include <map>

#include "app/platform/native/native_channels.h"
#include "toolkit/channels/channel_json.h"

namespace lumbra {

namespace {

namespace names = channels::names;
using channels::ChannelMap;
using channels::ChannelValue;

// Accepts a double as well as an integer and drops the fraction, so 12.9 gives 12. A missing key
// or a value of another type gives no value.
std::optional<std::int64_t> integerAt(const ChannelValue& map, std::string_view key) {
  const ChannelValue* v = map.find(key);
  if (!v) return std::nullopt;
  if (const std::int64_t* i = v->ifInt()) return *i;
  if (const double* d = v->ifDouble()) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}

// A missing name becomes an empty string, while a missing projectId stays absent. The id is read
// from the nested options map, not from the top level.
PushApp appFromChannel(const ChannelValue& value) {
  PushApp app;
  app.name = value.textAt("name").value_or("");
  if (const ChannelValue* options = value.find("options")) app.projectId = options->textAt("projectId");
  return app;
}

PushMessage messageFromChannel(const ChannelValue& value) {
  PushMessage m;
  m.messageId = value.textAt("messageId");
  m.from = value.textAt("from");
  m.category = value.textAt("category");
  m.collapseKey = value.textAt("collapseKey");
  // Data that is missing or not a map leaves the empty object PushMessage starts with.
  if (const ChannelValue* data = value.find("data"); data && data->ifMap()) m.data = channelValueToJson(*data);
  // Without a notification map the part stays absent, which is not the same as a part whose title
  // and body are absent.
  if (const ChannelValue* n = value.find("notification"); n && n->ifMap()) {
    PushNotificationPart part;
    part.title = n->textAt("title");
    part.body = n->textAt("body");
    if (const ChannelValue* a = n->find("android"); a && a->ifMap())
      part.android = PushNotificationPart::Android{a->textAt("channelId"), a->textAt("imageUrl")};
    m.notification = std::move(part);
  }
  m.sentTimeMs = integerAt(value, "sentTime");
  m.ttlSeconds = integerAt(value, "ttl");
  return m;
}

class ChannelPushMessagingClient : public PushMessagingClient {
 public:
  async::Task<std::vector<PushApp>> apps() override {
    ChannelValue list =
        co_await callNativeOrThrow(std::string(names::push_core::kChannel), std::string(names::push_core::kGetApps));
    std::vector<PushApp> out;
    // An answer that is not a list counts as no apps.
    if (const channels::ChannelList* items = list.ifList())
      for (const auto& item : *items) out.push_back(appFromChannel(item));
    co_return out;
  }

  async::Task<PushApp> initializeDefaultApp(Json options) override {
    // Arguments are built outside the co_await: GCC 12 cannot compile an
    // initializer list inside one.
    ChannelMap arguments;
    arguments.set("options", channelValueFromJson(options));
    ChannelValue app = co_await callNativeOrThrow(std::string(names::push_core::kChannel),
                                                  std::string(names::push_core::kInitializeApp), std::move(arguments));
    co_return appFromChannel(app);
  }

  async::Task<std::string> requestPermission(PermissionRequest request) override {
    ChannelMap arguments;
    arguments.set("alert", request.alert);
    arguments.set("badge", request.badge);
    arguments.set("sound", request.sound);
    ChannelValue settings = co_await callPush(names::push::kRequestPermission, std::move(arguments));
    // An answer without a status text is reported as notDetermined; a failed call throws instead.
    co_return settings.textAt("authorizationStatus").value_or("notDetermined");
  }

  async::Task<std::optional<std::string>> token() override {
    ChannelValue token = co_await callPush(names::push::kGetToken);
    // Anything but a string, such as a null answer, means there is no token.
    if (const std::string* text = token.ifString()) co_return *text;
    co_return std::nullopt;
  }

  async::Task<void> subscribeToTopic(std::string topic) override {
    co_await callPush(names::push::kSubscribeToTopic, topicArgument(std::move(topic)));
  }

  async::Task<void> unsubscribeFromTopic(std::string topic) override {
    co_await callPush(names::push::kUnsubscribeFromTopic, topicArgument(std::move(topic)));
  }

  async::Task<std::optional<PushMessage>> initialMessage() override {
    ChannelValue message = co_await callPush(names::push::kGetInitialMessage);
    if (!message.ifMap()) co_return std::nullopt;
    co_return messageFromChannel(message);
  }

  void listen(PushStream stream, Listener listener) override {
    // One handler serves both streams, since receive tells them apart by method name, so later
    // calls just add to m_listeners. The flag also tells the destructor whether there is a handler
    // to remove.
    if (!m_receiving) {
      m_receiving = true;
      // The client lives as long as the process (PushMessagingService owns it).
      setNativeCallHandler(names::push::kEventsChannel,
                           [this](const channels::MethodCall& call, channels::MethodResponder out) {
                             // The call is answered once the listeners have returned, and with
                             // success even when receive ignored it.
                             receive(call);
                             out.success();
                           });
    }
    m_listeners.emplace(stream, std::move(listener));
  }

  ~ChannelPushMessagingClient() override {
    // The handler captures this, so it has to go before the object does. A client that never
    // listened leaves the channel alone.
    if (m_receiving) setNativeCallHandler(names::push::kEventsChannel, nullptr);
  }

 private:
  // A plain function, not a coroutine: the method name is copied into a string before it returns,
  // so the view need not outlive the call.
  static async::Task<ChannelValue> callPush(std::string_view method, ChannelValue arguments = {}) {
    return callNativeOrThrow(std::string(names::push::kChannel), std::string(method), std::move(arguments));
  }

  static ChannelValue topicArgument(std::string topic) { return ChannelMap{{"topic", std::move(topic)}}; }

  void receive(const channels::MethodCall& call) {
    PushStream stream;
    if (call.method == names::push::kOnMessage) {
      stream = PushStream::Foreground;
    } else if (call.method == names::push::kOnMessageOpenedApp) {
      stream = PushStream::OpenedApp;
    } else {
      return;
    }
    // Without a map there is no message to read, and no listener is called.
    if (!call.arguments.ifMap()) return;
    PushMessage message = messageFromChannel(call.arguments);
    // A listener may add another; go over the ones present now.
    std::vector<Listener> now;
    // A multimap keeps equal keys in the order they were inserted, so the listeners of a stream
    // run in the order they were added. One added during the loop gets its first message with the
    // next call.
    auto [from, to] = m_listeners.equal_range(stream);
    for (auto it = from; it != to; ++it) now.push_back(it->second);
    for (const auto& fn : now) fn(message);
  }

  bool m_receiving = false;
  std::multimap<PushStream, Listener> m_listeners;
};

}  // namespace

std::unique_ptr<PushMessagingClient> makeChannelPushMessagingClient() {
  return std::make_unique<ChannelPushMessagingClient>();
}

}  // namespace lumbra
