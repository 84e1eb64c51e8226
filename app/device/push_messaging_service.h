// Push messages and local notifications for the web application: the
// service app, the streams of received messages (sent to the page that
// started listening), and local notifications with their default channel.
// The composition root makes the one the shell uses, on the program's
// channel clients; tests hand in fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/local_notification_client.h"
#include "app/device/push_messaging_client.h"
#include "base/json.h"
#include "toolkit/async/task.h"

namespace lumbra {

// Delivers one event object ({"action", "payload"}) to a page; a page that
// has gone takes nothing.
using PageEventSink = std::function<void(const Json& event)>;

// The channel a local notification is shown in when its request names none.
struct NotificationChannel {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const NotificationChannel&) const = default;
};

inline constexpr const char* kNotificationIdRangeText =
    "must fit within the size of a 32-bit integer i.e. in the range [-2^31, 2^31 - 1]";
inline constexpr const char* kNoNotificationChannelText =
    "No notification channel configured. Pass channelId/channelName or call initializeLocalNotifications with a "
    "channel first.";

// What SHOW_LOCAL_NOTIFICATION asks for, before the default channel is applied.
struct NotificationRequest {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> channelId;
  std::optional<std::string> channelName;
  std::optional<std::string> payload;
};

class PushMessagingService {
 public:
  PushMessagingService(std::unique_ptr<PushMessagingClient> push,
                       std::unique_ptr<LocalNotificationClient> notifications);

  PushMessagingClient& push() { return *m_push; }
  LocalNotificationClient& notifications() { return *m_notifications; }

  // Takes the existing default app or creates it with `options` (a map of
  // texts); answers the app's name. Throws the client's failures.
  async::Task<std::string> initializeApp(Json options);

  // Subscribes `sink` to both message streams, once per `listener` (the
  // bridge that asks): false when that listener already listens. The
  // listener is held weakly; one that has gone no longer counts.
  bool startListeners(std::weak_ptr<const void> listener, PageEventSink sink);

  // Sets up local notifications; taps go to `sink` from now on. A given
  // channel becomes the default once set-up has finished.
  async::Task<void> initializeLocalNotifications(std::string defaultIcon, std::optional<NotificationChannel> channel,
                                                 PageEventSink sink);
  // Throws std::runtime_error with kNoNotificationChannelText or
  // kNotificationIdRangeText, or the client's failure.
  async::Task<void> showLocalNotification(NotificationRequest request);

  const std::optional<NotificationChannel>& defaultChannel() const { return m_defaultChannel; }

 private:
  std::unique_ptr<PushMessagingClient> m_push;
  std::unique_ptr<LocalNotificationClient> m_notifications;
  std::optional<NotificationChannel> m_defaultChannel;
  std::vector<std::weak_ptr<const void>> m_listeners;
};

// The PushMessageRecord of a message: every key present, null where the
// message has no value.
Json pushMessageRecord(const PushMessage& message);
// The payload of LOCAL_NOTIFICATION_TAPPED.
Json notificationTapPayload(const NotificationTap& tap);

}  // namespace lumbra
