// Push messages and local notifications: the service app, permission, token,
// topics, listeners, the message that started the program, and local
// notifications with their default channel.
#include "app/actions/notification_actions.h"

#include <cmath>
#include <limits>

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "app/device/push_messaging_service.h"

namespace lumbra {

namespace {

using payload::missingOrEmpty;
using payload::optBool;
using payload::optString;

const Logger kLog("PushNotif");

Json success() { return Json{{"success", true}}; }

// Events for the page of the bridge that made the call, while it lives.
PageEventSink pageEvents(const ActionCall& call) {
  // Held weakly because the sink is handed to the push service, which may keep it beyond this
  // call; it must not keep the handler alive, and events that come too late are dropped.
  std::weak_ptr<BridgeHandler> target = call.handler;
  return [target](const Json& event) {
    if (auto handler = target.lock()) handler->sendToPage(event);
  };
}

// "  news " gives first = 2 and last = 5, so four characters are kept: "news". Blanks inside the
// text stay.
std::string trimmed(const std::string& text) {
  constexpr const char* kBlanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlanks);
  // Text made only of blanks ends here, so the length below is never worked out from npos.
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

async::Task<Json> initFirebaseApp(NotificationActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  static constexpr const char* kRequired[] = {"apiKey", "appId", "messagingSenderId", "projectId"};
  static constexpr const char* kOptional[] = {"databaseURL", "storageBucket",     "measurementId",
                                              "trackingId",  "deepLinkURLScheme", "androidClientId",
                                              "iosClientId", "iosBundleId",       "appGroupId"};
  // Filled only from the two lists above, so other keys in the payload do not reach the service.
  Json options = Json::object();
  // The first missing or empty key ends the action before anything is initialised. The answer
  // names all four keys, whichever one was at fault.
  for (const char* key : kRequired) {
    auto value = optString(p, key);
    if (missingOrEmpty(value))
      co_return failureAnswer("Payload must include apiKey, appId, messagingSenderId, projectId");
    options[key] = *value;
  }
  // Looser than the loop above: an absent key is left out, but an empty text is passed on.
  for (const char* key : kOptional)
    if (auto value = optString(p, key)) options[key] = *value;
  std::string name = co_await deps.push.initializeApp(std::move(options));
  co_return Json{{"success", true}, {"name", name}};
}

async::Task<Json> requestNotificationPermission(NotificationActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  // Each kind is asked for unless the page sets it to false. The values are placed by position, so
  // their order must match the fields of PermissionRequest.
  PermissionRequest request{optBool(p, "alert").value_or(true), optBool(p, "badge").value_or(true),
                            optBool(p, "sound").value_or(true)};
  std::string status = co_await deps.push.push().requestPermission(request);
  kLog.info(status);
  // "success" only says that the request was carried out; whether the user agreed is in
  // "authorizationStatus".
  co_return Json{{"success", true}, {"authorizationStatus", status}};
}

async::Task<Json> fcmToken(NotificationActionDeps deps, ActionCall) {
  std::optional<std::string> token = co_await deps.push.push().token();
  // Having no token yet is not a failure: the page gets success with a null token.
  co_return Json{{"success", true}, {"token", token ? Json(*token) : Json(nullptr)}};
}

enum class Subscription { Subscribe, Unsubscribe };

async::Task<Json> changeTopic(NotificationActionDeps deps, ActionCall call, Subscription change) {
  // An absent topic becomes an empty text, so absent, empty and blank topics all meet the same
  // check below. The trimmed form is used for the service and is also what the answer repeats.
  std::string topic = trimmed(optString(payload::objectOf(call), "topic").value_or(""));
  if (topic.empty()) co_return failureAnswer("Missing \"topic\" in payload");
  if (change == Subscription::Subscribe) {
    co_await deps.push.push().subscribeToTopic(topic);
  } else {
    co_await deps.push.push().unsubscribeFromTopic(topic);
  }
  co_return Json{{"success", true}, {"topic", topic}};
}

// Fixes the direction and hands on the task of changeTopic; the call is moved into that task,
// which needs it after this function has returned.
async::Task<Json> subscribeToTopic(NotificationActionDeps deps, ActionCall call) {
  return changeTopic(deps, std::move(call), Subscription::Subscribe);
}
async::Task<Json> unsubscribeFromTopic(NotificationActionDeps deps, ActionCall call) {
  return changeTopic(deps, std::move(call), Subscription::Unsubscribe);
}

async::Task<Json> startFcmListeners(NotificationActionDeps deps, ActionCall call) {
  // A false result is taken to mean that listeners are already running, which is still a success.
  // The extra key lets the page tell a repeated start from the first one.
  if (!deps.push.startListeners(call.handler, pageEvents(call)))
    co_return Json{{"success", true}, {"alreadyStarted", true}};
  co_return success();
}

async::Task<Json> initialFcmMessage(NotificationActionDeps deps, ActionCall) {
  // Without such a message the answer is a success with null, like the missing token above.
  std::optional<PushMessage> message = co_await deps.push.push().initialMessage();
  co_return Json{{"success", true}, {"message", message ? pushMessageRecord(*message) : Json(nullptr)}};
}

async::Task<Json> initLocalNotifications(NotificationActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto icon = p.find("defaultIcon");
  // All checks come before the service is called, so a refused payload leaves the notifications as
  // they were.
  if (icon == p.end() || !icon->is_string() || icon->get<std::string>().empty())
    co_return failureAnswer("Missing \"defaultIcon\" in payload");

  std::optional<NotificationChannel> channel;
  // A channel that is absent or not an object is passed over and none is set. An object is taken
  // as meant, and is refused unless both id and name are text.
  if (auto c = p.find("channel"); c != p.end() && c->is_object()) {
    auto id = c->find("id");
    auto name = c->find("name");
    if (id == c->end() || !id->is_string() || name == c->end() || !name->is_string())
      co_return failureAnswer("channel must include id and name");
    auto description = c->find("description");
    // A description of the wrong type is dropped and does not refuse the channel, since only id
    // and name are required.
    channel = NotificationChannel{id->get<std::string>(), name->get<std::string>(),
                                  description != c->end() && description->is_string()
                                      ? std::optional<std::string>(description->get<std::string>())
                                      : std::nullopt};
    // "importance" has no meaning for desktop notifications.
  }
  co_await deps.push.initializeLocalNotifications(icon->get<std::string>(), std::move(channel), pageEvents(call));
  co_return success();
}

// The id cut to an integer; a value beyond any integer is kept beyond the
// 32-bit range, so that it fails with the range text.
std::int64_t notificationId(const Json& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  if (id.is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
  // Cuts towards zero, so 7.9 gives 7 and -2.5 gives -2.
  double d = std::trunc(id.get<double>());
  // Converting a double that does not fit the integer type is undefined, so infinities, NaN and
  // large values are caught first. 9.0e15 lies far inside the 64-bit range, so the cast below is
  // defined for whatever passes; 1e20 becomes the largest integer.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

async::Task<Json> showLocalNotification(NotificationActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto id = p.find("id");
  auto icon = p.find("iconResName");
  // is_number also lets fractions through, so 7.5 is accepted here and cut to 7 by notificationId.
  if (id == p.end() || !id->is_number() || icon == p.end() || !icon->is_string())
    co_return failureAnswer("Payload must include id (int) and iconResName");

  NotificationRequest request;
  request.id = notificationId(*id);
  // Texts the page leaves out stay unset in the request instead of becoming empty, so the service
  // can tell the two apart.
  request.title = optString(p, "title");
  request.body = optString(p, "body");
  request.channelId = optString(p, "channelId");
  request.channelName = optString(p, "channelName");
  (void)optString(p, "channelDescription");  // type-checked like the others; no use on the desktop
  // This is a key inside the call's own payload, not the payload as a whole.
  request.payload = optString(p, "payload");
  co_await deps.push.showLocalNotification(std::move(request));
  co_return success();
}

}  // namespace

// The handlers here let exceptions from the service and from the payload checks pass, so each one
// is bound through answering.
void registerNotificationActions(ActionTableBuilder& table, NotificationActionDeps deps) {
  table.bind(BridgeAction::initFirebaseApp, answering(deps, &initFirebaseApp));
  table.bind(BridgeAction::initLocalNotifications, answering(deps, &initLocalNotifications));
  table.bind(BridgeAction::requestNotificationPermission, answering(deps, &requestNotificationPermission));
  table.bind(BridgeAction::startFcmListeners, answering(deps, &startFcmListeners));
  table.bind(BridgeAction::subscribeToTopic, answering(deps, &subscribeToTopic));
  table.bind(BridgeAction::unsubscribeFromTopic, answering(deps, &unsubscribeFromTopic));
  table.bind(BridgeAction::getFcmToken, answering(deps, &fcmToken));
  table.bind(BridgeAction::getInitialFcmMessage, answering(deps, &initialFcmMessage));
  table.bind(BridgeAction::showLocalNotification, answering(deps, &showLocalNotification));
}

}  // namespace lumbra
