// The push-messaging service as the plugins see it. The desktop has no client
// of the service; PlatformPushClient keeps the registry of service apps and,
// having no device push token, fails token and topic calls the way the
// service's client does before its token arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/channels/channel_value.h"

namespace lumbra::runner {

// A failure of the service's client, with its error code ("duplicate-app",
// "apns-token-not-set", "no-app", ...).
class PushError : public std::runtime_error {
 public:
  PushError(std::string code, const std::string& message) : std::runtime_error(message), m_code(std::move(code)) {}
  const std::string& code() const { return m_code; }

 private:
  std::string m_code;
};

struct PushApp {
  std::string name;
  channels::ChannelMap options;  // texts: apiKey, appId, messagingSenderId, projectId, ...
};

struct PushNotification {
  std::string title;
  std::string body;
  struct Android {
    std::string channelId;
    std::string imageUrl;
  };
  std::optional<Android> android;
};

struct PushMessage {
  std::optional<std::string> messageId;
  std::optional<std::string> from;
  std::optional<std::string> category;
  std::optional<std::string> collapseKey;
  std::map<std::string, std::string> data;
  std::optional<PushNotification> notification;
  std::int64_t sentTimeMs = 0;
  std::int64_t ttlSeconds = 0;
};

enum class AuthorizationStatus { Authorized, Denied, NotDetermined, Provisional };

struct PermissionRequest {
  bool alert = true;
  bool badge = true;
  bool sound = true;
};

enum class PushDelivery {
  Foreground,  // arrived while the program runs
  OpenedApp,   // the user opened the program from its notification
};

class PushClient {
 public:
  using MessageListener = std::function<void(const PushMessage&, PushDelivery)>;

  virtual ~PushClient() = default;

  virtual std::optional<PushApp> app(std::string_view name) const = 0;
  virtual std::vector<PushApp> apps() const = 0;
  // Throws PushError "duplicate-app" when an app of that name exists.
  virtual PushApp initializeApp(std::string name, channels::ChannelMap options) = 0;

  virtual AuthorizationStatus requestPermission(const PermissionRequest& request) = 0;
  // Throw PushError when the client cannot serve them.
  virtual std::optional<std::string> token() = 0;
  virtual void subscribeToTopic(const std::string& topic) = 0;
  virtual void unsubscribeFromTopic(const std::string& topic) = 0;
  virtual std::optional<PushMessage> initialMessage() = 0;

  // Receives every message the client gets; one listener, replaced by the next.
  virtual void setMessageListener(MessageListener listener) = 0;
};

class PlatformPushClient : public PushClient {
 public:
  std::optional<PushApp> app(std::string_view name) const override;
  std::vector<PushApp> apps() const override;
  PushApp initializeApp(std::string name, channels::ChannelMap options) override;
  // Desktop notifications need no permission: always authorised.
  AuthorizationStatus requestPermission(const PermissionRequest& request) override;
  std::optional<std::string> token() override;
  void subscribeToTopic(const std::string& topic) override;
  void unsubscribeFromTopic(const std::string& topic) override;
  std::optional<PushMessage> initialMessage() override;
  // No message ever arrives here; the listener is kept for symmetry.
  void setMessageListener(MessageListener listener) override;

 private:
  std::vector<PushApp> m_apps;
  MessageListener m_listener;
};

std::string_view authorizationStatusName(AuthorizationStatus status);

}  // namespace lumbra::runner
