/*
 * Sits between the web application and the two notification clients. It finds or creates the
 * default app, passes received messages and notification taps to a sink as action and payload
 * events, and checks that a notification has a channel and a fitting id before showing it.
 * m_listeners remembers who already listens, so one owner is not subscribed twice.
 * m_defaultChannel is set by initializeLocalNotifications and read by showLocalNotification, so a
 * request that names no channel needs that set-up first.
 */
#include "app/device/push_messaging_service.h"

#include <limits>
#include <stdexcept>

#include "protocol/channel_names.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("PushNotif");
constexpr std::string_view kDefaultApp = channels::names::push_core::kDefaultAppName;
constexpr std::string_view kDuplicateApp = channels::names::push_core::kErrorDuplicateApp;

template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Returns a reference into `apps`, so the vector must outlive the use of the result. A list that
// holds only other apps throws the no-app error.
const PushApp& defaultAppOf(const std::vector<PushApp>& apps) {
  for (const auto& app : apps)
    if (app.name == kDefaultApp) return app;
  throw PushClientError(std::string(channels::names::push::kErrorNoApp),
                        "No push app \"" + std::string(kDefaultApp) + "\" has been created");
}

void sendEvent(const PageEventSink& sink, const char* event, Json payload) {
  // Calling an empty std::function would throw, so an event without a sink is dropped.
  if (sink) sink(Json{{"action", event}, {"payload", std::move(payload)}});
}

}  // namespace

Json pushMessageRecord(const PushMessage& m) {
  // Stays null when the message has no notification, so a reader can tell that from a notification
  // with null texts. The android part follows the same rule one level down.
  Json notification = nullptr;
  if (m.notification) {
    Json android = nullptr;
    if (m.notification->android)
      android = Json{{"channelId", orNull(m.notification->android->channelId)},
                     {"imageUrl", orNull(m.notification->android->imageUrl)}};
    notification = Json{{"title", orNull(m.notification->title)},
                        {"body", orNull(m.notification->body)},
                        {"android", std::move(android)}};
  }
  // Data that is not an object is replaced by an empty one, so readers can look up keys without
  // checking the type.
  return Json{
      {"messageId", orNull(m.messageId)},
      {"from", orNull(m.from)},
      {"category", orNull(m.category)},
      {"collapseKey", orNull(m.collapseKey)},
      {"data", m.data.is_object() ? m.data : Json::object()},
      {"notification", std::move(notification)},
      {"sentTime", orNull(m.sentTimeMs)},
      {"ttl", orNull(m.ttlSeconds)},
  };
}

// The response type is the same for each tap, also for one without an actionId.
Json notificationTapPayload(const NotificationTap& tap) {
  return Json{
      {"id", tap.id},
      {"actionId", orNull(tap.actionId)},
      {"input", orNull(tap.input)},
      {"payload", orNull(tap.payload)},
      {"notificationResponseType", "selectedNotificationAction"},
  };
}

PushMessagingService::PushMessagingService(std::unique_ptr<PushMessagingClient> push,
                                           std::unique_ptr<LocalNotificationClient> notifications)
    : m_push(std::move(push)), m_notifications(std::move(notifications)) {}

async::Task<std::string> PushMessagingService::initializeApp(Json options) {
  std::vector<PushApp> apps = co_await m_push->apps();
  if (!apps.empty()) {
    // If apps exist but none is the default one, this throws and no app is created. When the
    // default exists, the given options are not used.
    const PushApp& app = defaultAppOf(apps);
    kLog.info("Firebase already initialized — reusing default app (name=" + app.name +
              ", projectId=" + app.projectId.value_or("null") + ")");
    co_return app.name;
  }
  try {
    PushApp app = co_await m_push->initializeDefaultApp(std::move(options));
    kLog.info("Firebase initialized (name=" + app.name + ", projectId=" + app.projectId.value_or("null") + ")");
    co_return app.name;
  } catch (const PushClientError& e) {
    // Only a duplicate-app failure goes on to the second lookup, which itself throws no-app if the
    // default app is still not listed.
    if (e.code() != kDuplicateApp) throw;
  }
  // Another call created the app while this one was on its way (a coroutine
  // cannot wait inside a handler, so the reuse happens here).
  std::string name = defaultAppOf(co_await m_push->apps()).name;
  kLog.info("Firebase duplicate-app — reusing default (name=" + name + ")");
  co_return name;
}

bool PushMessagingService::startListeners(std::weak_ptr<const void> listener, PageEventSink sink) {
  // Owners that have gone are dropped first, so the list does not keep growing as bridges come and
  // go.
  std::erase_if(m_listeners, [](const std::weak_ptr<const void>& l) { return l.expired(); });
  // Two weak pointers have the same owner when neither orders before the other. This compares
  // ownership rather than addresses and needs no lock.
  for (const auto& l : m_listeners)
    if (!l.owner_before(listener) && !listener.owner_before(l)) return false;
  m_listeners.push_back(std::move(listener));
  // The client keeps its listeners for life, so each lambda holds its own copy of the sink rather
  // than a reference to the parameter.
  m_push->listen(PushStream::Foreground,
                 [sink](const PushMessage& m) { sendEvent(sink, "FCM_FOREGROUND_MESSAGE", pushMessageRecord(m)); });
  m_push->listen(PushStream::OpenedApp,
                 [sink](const PushMessage& m) { sendEvent(sink, "FCM_MESSAGE_OPENED_APP", pushMessageRecord(m)); });
  return true;
}

async::Task<void> PushMessagingService::initializeLocalNotifications(std::string defaultIcon,
                                                                     std::optional<NotificationChannel> channel,
                                                                     PageEventSink sink) {
  LocalNotificationClient::TapHandler onTap = [sink](const NotificationTap& tap) {
    sendEvent(sink, "LOCAL_NOTIFICATION_TAPPED", notificationTapPayload(tap));
  };
  co_await m_notifications->initialize(defaultIcon, std::move(onTap));
  // Reached only when initialize succeeded, so a failed set-up leaves the earlier default in
  // place. A call without a channel keeps it too.
  if (channel) m_defaultChannel = std::move(channel);
  kLog.info("Local notifications initialized (icon=" + defaultIcon + ")");
}

async::Task<void> PushMessagingService::showLocalNotification(NotificationRequest request) {
  std::optional<std::string> channelId = request.channelId;
  std::optional<std::string> channelName = request.channelName;
  if (m_defaultChannel) {
    // Id and name fall back separately, so a request that gives only a channelId takes the
    // default's name. With no default, the request must give both.
    if (!channelId) channelId = m_defaultChannel->id;
    if (!channelName) channelName = m_defaultChannel->name;
  }
  if (!channelId || !channelName) throw std::runtime_error(kNoNotificationChannelText);
  // The id is narrowed to 32 bits below. Checked first, 2147483647 passes and 2147483648 throws
  // instead of turning into -2147483648.
  if (request.id < std::numeric_limits<std::int32_t>::min() || request.id > std::numeric_limits<std::int32_t>::max())
    throw std::runtime_error(kNotificationIdRangeText);
  // Built before the co_await: GCC 12 mishandles aggregate temporaries inside one.
  LocalNotification notification{static_cast<std::int32_t>(request.id), std::move(request.title),
                                 std::move(request.body), request.payload.value_or("")};
  co_await m_notifications->show(std::move(notification));
}

}  // namespace lumbra
