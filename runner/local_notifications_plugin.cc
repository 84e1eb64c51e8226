/*
 * Sends desktop notifications through the GApplication and turns their activation back into a
 * message for the library. show packs the id and payload into the notification's default action;
 * activating it runs onTapAction, which unpacks the pair for deliverTap to raise the window and
 * send the tap. A tap answered as not implemented is kept in m_launchTap, which the launch-details
 * query reads. Sending and withdrawing both need a registered application.
 */
#include "runner/local_notifications_plugin.h"

#include <limits>

#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"
#include "runner/channel_args.h"

namespace lumbra::runner {

namespace names = channels::names::notifications;

namespace {

// show and cancel must build the same string, as 7 gives "notification-7" in both. Showing an id
// again replaces the earlier notification.
std::string notificationId(std::int64_t id) { return "notification-" + std::to_string(id); }

// nullopt covers both a missing id and one out of range, such as 2147483648. The limit matters
// because the tap action carries the id as a 32-bit integer.
std::optional<std::int32_t> int32Arg(const channels::ChannelValue& args) {
  std::optional<std::int64_t> id = argInt(args, "id");
  if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*id);
}

}  // namespace

LocalNotificationsPlugin::LocalNotificationsPlugin(channels::BinaryMessenger& messenger, GApplication* application,
                                                   std::function<void()> present)
    : ChannelPlugin(messenger, names::kChannel),
      m_application(application),
      m_present(std::move(present)),
      m_events(messenger, std::string(names::kEventsChannel)) {
  // Without an application the channel still answers, but no action is registered and show reports
  // an error.
  if (!m_application) return;
  // The parameter type, a 32-bit integer and a string, must agree with what show packs and
  // onTapAction unpacks.
  m_action = gobject::GRef<GSimpleAction>::adopt(g_simple_action_new(kTapAction, G_VARIANT_TYPE("(is)")));
  m_activateConnection = gobject::SignalConnection(
      m_action.get(), g_signal_connect(m_action.get(), "activate", G_CALLBACK(&onTapAction), this));
  g_action_map_add_action(G_ACTION_MAP(m_application), G_ACTION(m_action.get()));
}

LocalNotificationsPlugin::~LocalNotificationsPlugin() {
  // The application's action map holds its own reference to the action, and the handler holds a
  // raw `this`; the signal is cut first so that no activation can reach this object during
  // teardown.
  m_activateConnection.disconnect();
  if (m_application) g_action_map_remove_action(G_ACTION_MAP(m_application), kTapAction);
}

void LocalNotificationsPlugin::onTapAction(GSimpleAction*, GVariant* parameter, gpointer self) {
  gint32 id = 0;
  const char* payload = "";
  // "&s" borrows the text from `parameter` without copying, so it must not be freed here; the call
  // below copies it into a std::string.
  g_variant_get(parameter, "(i&s)", &id, &payload);
  static_cast<LocalNotificationsPlugin*>(self)->deliverTap(id, payload);
}

void LocalNotificationsPlugin::deliverTap(std::int32_t id, std::string payload) {
  // The window comes forward whether or not the library is listening yet.
  if (m_present) m_present();
  channels::ChannelValue tap = channels::ChannelMap{
      {"id", id},
      {"actionId", nullptr},
      {"input", nullptr},
      {"payload", std::move(payload)},
      {"notificationResponseType", "selectedNotificationAction"},
  };
  m_events.invokeMethod(names::kOnNotificationTapped, tap,
                        [this, tap](channels::MethodReply reply, std::exception_ptr) {
                          // Not implemented means that nobody handles the event on the other side
                          // yet. The tap is kept then, replacing one kept earlier; other replies
                          // leave m_launchTap alone.
                          if (reply.kind() == channels::MethodReply::Kind::NotImplemented) {
                            m_launchTap = tap;
                          }
                        });
}

void LocalNotificationsPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  // Nothing is left to set up: the constructor has already registered the action.
  if (call.method == names::kInitialize) return responder.success(true);
  if (call.method == names::kShow) return show(call.arguments, responder);
  if (call.method == names::kCancel) {
    std::optional<std::int32_t> id = int32Arg(call.arguments);
    if (!id) return responder.error(std::string(names::kErrorInvalidId), "A 32-bit id is required");
    // Cancelling succeeds even when nothing is withdrawn, be it for an unknown id or an
    // unregistered application; only a bad id is an error.
    if (m_application && g_application_get_is_registered(m_application)) {
      g_application_withdraw_notification(m_application, notificationId(*id).c_str());
    }
    return responder.success();
  }
  if (call.method == names::kGetLaunchDetails) {
    // Reading does not clear the kept tap, so asking again returns the same one.
    return responder.success(channels::ChannelMap{
        {"didNotificationLaunchApp", m_launchTap.has_value()},
        {"notificationResponse", m_launchTap.value_or(channels::ChannelValue())},
    });
  }
  responder.notImplemented();
}

void LocalNotificationsPlugin::show(const channels::ChannelValue& args, const channels::MethodResponder& responder) {
  std::optional<std::int32_t> id = int32Arg(args);
  if (!id) {
    return responder.error(std::string(names::kErrorInvalidId),
                           "must fit within the size of a 32-bit integer i.e. in the range "
                           "[-2^31, 2^31 - 1]");
  }
  if (!m_application || !g_application_get_is_registered(m_application)) {
    return responder.error("unavailable", "The application cannot send notifications");
  }
  std::string title = argText(args, "title").value_or("");
  std::string body = argText(args, "body").value_or("");
  std::string payload = argText(args, "payload").value_or("");
  // An empty or missing title falls back to the program's name, while an empty body is simply not
  // set.
  auto notification = gobject::GRef<GNotification>::adopt(g_notification_new(title.empty() ? "Lumbra" : title.c_str()));
  if (!body.empty()) g_notification_set_body(notification.get(), body.c_str());
  // The notification server shows the icon the package installs under the
  // application id; without one the bubble has none.
  const std::string iconName(build::kAppId);
  auto icon = gobject::GRef<GIcon>::adopt(g_themed_icon_new(iconName.c_str()));
  g_notification_set_icon(notification.get(), icon.get());
  // Notifications address application actions with the "app." prefix; the action map itself knows
  // the action without it.
  std::string action = std::string("app.") + kTapAction;
  // g_variant_new returns a floating reference that the notification takes over, so there is
  // nothing to release here.
  g_notification_set_default_action_and_target_value(notification.get(), action.c_str(),
                                                     g_variant_new("(is)", *id, payload.c_str()));
  g_application_send_notification(m_application, notificationId(*id).c_str(), notification.get());
  // Success means handed to the application: sending returns no result, so whether the desktop
  // displays it is not known here.
  responder.success();
}

}  // namespace lumbra::runner
