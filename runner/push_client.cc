/*
 * Keeps push apps in a list in memory and answers the rest of the client interface without any
 * service behind it. Token and topic calls end in a PushError, which the channel plugins turn into
 * an error reply; permission is granted and there is no initial message.
 */
#include "runner/push_client.h"

#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names;

namespace {

[[noreturn]] void throwNoDeviceToken() {
  throw PushError(std::string(names::push::kErrorApnsTokenNotSet),
                  "No device push token has been set; this device cannot receive push messages");
}

}  // namespace

std::optional<PushApp> PlatformPushClient::app(std::string_view name) const {
  for (const auto& a : m_apps) {
    // Returns a copy, so the caller's app stays valid when m_apps later grows.
    if (a.name == name) return a;
  }
  return std::nullopt;
}

std::vector<PushApp> PlatformPushClient::apps() const { return m_apps; }

PushApp PlatformPushClient::initializeApp(std::string name, channels::ChannelMap options) {
  // Checked before anything is stored, so names stay unique and a refused call leaves the list as
  // it was.
  if (app(name)) {
    throw PushError(std::string(names::push_core::kErrorDuplicateApp),
                    "A push app named \"" + name + "\" already exists");
  }
  m_apps.push_back({std::move(name), std::move(options)});
  // The parameters are moved from by now; the stored entry is the one to copy.
  return m_apps.back();
}

AuthorizationStatus PlatformPushClient::requestPermission(const PermissionRequest&) {
  return AuthorizationStatus::Authorized;
}

std::optional<std::string> PlatformPushClient::token() { throwNoDeviceToken(); }
void PlatformPushClient::subscribeToTopic(const std::string&) { throwNoDeviceToken(); }
void PlatformPushClient::unsubscribeFromTopic(const std::string&) { throwNoDeviceToken(); }
std::optional<PushMessage> PlatformPushClient::initialMessage() { return std::nullopt; }

void PlatformPushClient::setMessageListener(MessageListener listener) { m_listener = std::move(listener); }

std::string_view authorizationStatusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::Authorized: return "authorized";
    case AuthorizationStatus::Denied: return "denied";
    case AuthorizationStatus::NotDetermined: return "notDetermined";
    case AuthorizationStatus::Provisional: return "provisional";
  }
  // Reached only by a value outside the four enumerators.
  return "notDetermined";
}

}  // namespace lumbra::runner
