// What the library asks of the push-messaging service: the registry of
// service apps, permission, the registration token, topics, the message that
// started the program, and the two streams of received messages. The product
// reaches the runner's push plugins through their channels; tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/native/native_call.h"
#include "base/json.h"
#include "toolkit/async/task.h"

namespace lumbra {

// A failure of the client with the service's error code ("duplicate-app",
// "apns-token-not-set", "no-app", ...). what() is the failure's text.
using PushClientError = NativeCallError;

struct PushApp {
  std::string name;
  std::optional<std::string> projectId;
};

struct PushNotificationPart {
  std::optional<std::string> title;
  std::optional<std::string> body;
  struct Android {
    std::optional<std::string> channelId;
    std::optional<std::string> imageUrl;
  };
  std::optional<Android> android;
};

// One received message.
struct PushMessage {
  std::optional<std::string> messageId;
  std::optional<std::string> from;
  std::optional<std::string> category;
  std::optional<std::string> collapseKey;
  Json data = Json::object();  // the message's data entries
  std::optional<PushNotificationPart> notification;
  std::optional<std::int64_t> sentTimeMs;  // since 1970-01-01 UTC
  std::optional<std::int64_t> ttlSeconds;
};

enum class PushStream {
  Foreground,  // received while the program runs
  OpenedApp,   // the user opened the program from its notification
};

struct PermissionRequest {
  bool alert = true;
  bool badge = true;
  bool sound = true;
};

class PushMessagingClient {
 public:
  using Listener = std::function<void(const PushMessage&)>;

  virtual ~PushMessagingClient() = default;

  virtual async::Task<std::vector<PushApp>> apps() = 0;
  // Creates the default app ("[DEFAULT]") with `options` (a map of texts).
  virtual async::Task<PushApp> initializeDefaultApp(Json options) = 0;
  // The authorisation status name.
  virtual async::Task<std::string> requestPermission(PermissionRequest request) = 0;
  virtual async::Task<std::optional<std::string>> token() = 0;
  virtual async::Task<void> subscribeToTopic(std::string topic) = 0;
  virtual async::Task<void> unsubscribeFromTopic(std::string topic) = 0;
  virtual async::Task<std::optional<PushMessage>> initialMessage() = 0;
  // Adds a listener to one stream; it stays for the life of the client.
  virtual void listen(PushStream stream, Listener listener) = 0;
};

// The client over the runner's push_core_channel and push_messaging_channel;
// messages arrive on push_messaging_events_channel.
std::unique_ptr<PushMessagingClient> makeChannelPushMessagingClient();

}  // namespace lumbra
