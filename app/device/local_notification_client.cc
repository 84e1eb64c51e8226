/*
 * Carries local notifications over two platform channels: outgoing calls set up the plugin and
 * show a notification, and incoming events report taps. Taps reach the handler once initialize has
 * succeeded, because the handler and the event subscription are put in place after the plugin's
 * answer. The subscription is made once per object; later calls swap the handler it forwards to.
 */
#include "app/device/local_notification_client.h"

#include "app/platform/native/native_call.h"
#include "app/platform/native/native_channels.h"

namespace lumbra {

namespace {

namespace names = channels::names::notifications;
using channels::ChannelMap;
using channels::ChannelValue;

ChannelValue optionalText(const std::optional<std::string>& text) {
  return text ? ChannelValue(*text) : ChannelValue();
}

class ChannelLocalNotificationClient : public LocalNotificationClient {
 public:
  ~ChannelLocalNotificationClient() override {
    // The registered lambda captures this, so it has to be unregistered before the object goes.
    if (m_receiving) setNativeCallHandler(names::kEventsChannel, nullptr);
  }

  async::Task<void> initialize(std::string defaultIcon, TapHandler onTap) override {
    // Arguments are built outside the co_await: GCC 12 cannot compile an
    // initializer list inside one.
    ChannelMap arguments;
    arguments.set("defaultIcon", std::move(defaultIcon));
    co_await callNativeOrThrow(std::string(names::kChannel), std::string(names::kInitialize), std::move(arguments));
    // Assigned after the awaited call, so an initialize that throws leaves an earlier handler in
    // force.
    m_onTap = std::move(onTap);
    if (!m_receiving) {
      m_receiving = true;
      // Taps before this point stay with the program as its launch details.
      setNativeCallHandler(names::kEventsChannel,
                           [this](const channels::MethodCall& call, channels::MethodResponder out) {
                             if (call.method == names::kOnNotificationTapped) receive(call.arguments);
                             // Other method names are answered with success too, and otherwise
                             // ignored.
                             out.success();
                           });
    }
  }

  async::Task<void> show(LocalNotification n) override {
    ChannelMap arguments;
    arguments.set("id", n.id);
    arguments.set("title", optionalText(n.title));
    arguments.set("body", optionalText(n.body));
    arguments.set("payload", std::move(n.payload));
    co_await callNativeOrThrow(std::string(names::kChannel), std::string(names::kShow), std::move(arguments));
  }

 private:
  void receive(const ChannelValue& arguments) {
    const ChannelValue* id = arguments.find("id");
    // A tap without an integer id, or with no handler set, is dropped.
    if (!id || !id->ifInt() || !m_onTap) return;
    NotificationTap tap{*id->ifInt(), arguments.textAt("actionId"), arguments.textAt("input"),
                        arguments.textAt("payload")};
    // Replacing m_onTap from inside the call would destroy the function while it runs; the copy
    // keeps it alive.
    TapHandler handler = m_onTap;  // the handler may initialise again
    handler(tap);
  }

  bool m_receiving = false;
  TapHandler m_onTap;
};

}  // namespace

std::unique_ptr<LocalNotificationClient> makeChannelLocalNotificationClient() {
  return std::make_unique<ChannelLocalNotificationClient>();
}

}  // namespace lumbra
