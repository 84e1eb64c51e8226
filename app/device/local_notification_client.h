// What the library asks of the system's local notifications: set up with a
// tap handler, and show one. The product reaches the runner's notification
// plugin through its channel; tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

struct NotificationTap {
  std::int64_t id = 0;
  std::optional<std::string> actionId;
  std::optional<std::string> input;
  std::optional<std::string> payload;
};

struct LocalNotification {
  std::int32_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::string payload;
};

class LocalNotificationClient {
 public:
  using TapHandler = std::function<void(const NotificationTap&)>;

  virtual ~LocalNotificationClient() = default;

  // `onTap` replaces the handler of an earlier call. Throws on failure.
  virtual async::Task<void> initialize(std::string defaultIcon, TapHandler onTap) = 0;
  virtual async::Task<void> show(LocalNotification notification) = 0;
};

// The client over the runner's local_notifications_channel; taps arrive on
// local_notifications_events_channel.
std::unique_ptr<LocalNotificationClient> makeChannelLocalNotificationClient();

}  // namespace lumbra
