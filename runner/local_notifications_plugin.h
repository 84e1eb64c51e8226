// Local-notification plugin: local_notifications_channel, desktop
// notifications sent through the application (GNotification). Activating one
// reaches the application as its "notification-tapped" action carrying the id
// and payload; the plugin brings the window forward and sends the tap to the
// library's local_notifications_events_channel. A tap that arrives before the
// library listens is kept as the launch details.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "runner/plugin_registry.h"
#include "toolkit/gobject/gref.h"

namespace lumbra::runner {

class LocalNotificationsPlugin : public ChannelPlugin {
 public:
  // `application` sends the notifications and receives their action;
  // `present` brings the main window forward.
  LocalNotificationsPlugin(channels::BinaryMessenger& messenger, GApplication* application,
                           std::function<void()> present);
  ~LocalNotificationsPlugin() override;

  // What activating a notification does (the application action calls it).
  void deliverTap(std::int32_t id, std::string payload);

  static constexpr const char* kTapAction = "notification-tapped";

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
  void show(const channels::ChannelValue& args, const channels::MethodResponder& responder);
  static void onTapAction(GSimpleAction* action, GVariant* parameter, gpointer self);

  GApplication* m_application;
  std::function<void()> m_present;
  gobject::GRef<GSimpleAction> m_action;
  gobject::SignalConnection m_activateConnection;
  channels::MethodChannel m_events;
  std::optional<channels::ChannelValue> m_launchTap;
};

}  // namespace lumbra::runner
