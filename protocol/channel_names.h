// Every native channel and method name, in one place, with what each call
// takes and answers. The program answers the channels marked "answered by the
// program"; the library answers the event channels, which the program calls.
//
// Conventions: channels are lower snake case ending in "_channel", methods
// lower camel case. Names are compared exactly (case-sensitive). A method a
// channel does not list is answered "not implemented", and so is every call to
// a channel before its handler is installed. Errors carry a code; the codes
// that callers act on are listed with their channel.
#pragma once

#include <string_view>

namespace lumbra::channels::names {

// Answered by the program. Arguments are ignored; every method answers once.
namespace wakelock {
inline constexpr std::string_view kChannel = "wakelock_channel";
// -> bool: true when the display is (now, or already) kept awake.
inline constexpr std::string_view kEnable = "enableWakelock";
// -> bool: true when the display may sleep again (also when it was not held).
inline constexpr std::string_view kDisable = "disableWakelock";
}  // namespace wakelock

// Answered by the program. Arguments are ignored.
namespace device_security {
inline constexpr std::string_view kChannel = "device_security_channel";
// -> int: free space of the home directory's file system in whole MiB, -1 when unreadable.
inline constexpr std::string_view kGetAvailableStorageMB = "getAvailableStorageMB";
// -> int: number of monitors attached.
inline constexpr std::string_view kGetDisplayCount = "getDisplayCount";
// -> bool: a tracer (debugger) is attached to the process.
inline constexpr std::string_view kIsDebuggerAttached = "isDebuggerAttached";
// -> bool: the machine reports a hypervisor (virtual machine).
inline constexpr std::string_view kIsVirtualMachine = "isVirtualMachine";
}  // namespace device_security

// Device-information plugin.
namespace device_info {
inline constexpr std::string_view kChannel = "device_info_channel";
// -> map: "computerName", "hostName", "arch", "model", "modelName",
// "kernelVersion", "osRelease" (texts); "majorVersion", "minorVersion",
// "patchVersion", "activeCPUs", "memorySize", "cpuFrequency" (ints);
// "systemGUID" (text or null: an application-specific id derived from the
// machine id, stable per machine and build).
inline constexpr std::string_view kGetDeviceInfo = "getDeviceInfo";
}  // namespace device_info

// Push-messaging core plugin: the registry of service apps.
namespace push_core {
inline constexpr std::string_view kChannel = "push_core_channel";
inline constexpr std::string_view kDefaultAppName = "[DEFAULT]";
// {"name": text (absent: the default app), "options": map of texts} -> app map
// {"name", "options"}. Error "duplicate-app" when an app of that name exists.
inline constexpr std::string_view kInitializeApp = "initializeApp";
// -> list of app maps, in the order they were created.
inline constexpr std::string_view kGetApps = "getApps";
inline constexpr std::string_view kErrorDuplicateApp = "duplicate-app";
}  // namespace push_core

// Push-messaging plugin. Every method needs the default app of push_core
// (error "no-app" before it exists).
namespace push {
inline constexpr std::string_view kChannel = "push_messaging_channel";
// {"alert", "badge", "sound": bool} -> {"authorizationStatus": "authorized" |
// "denied" | "notDetermined" | "provisional"}
inline constexpr std::string_view kRequestPermission = "requestPermission";
// -> text or null: the registration token. Error "apns-token-not-set" while the
// device has no push token.
inline constexpr std::string_view kGetToken = "getToken";
// {"topic": text} -> null. Same error as getToken without a device token.
inline constexpr std::string_view kSubscribeToTopic = "subscribeToTopic";
inline constexpr std::string_view kUnsubscribeFromTopic = "unsubscribeFromTopic";
// -> message map (see onMessage) or null: the message that started the program.
inline constexpr std::string_view kGetInitialMessage = "getInitialMessage";
inline constexpr std::string_view kErrorApnsTokenNotSet = "apns-token-not-set";
inline constexpr std::string_view kErrorNoApp = "no-app";

// Answered by the library; the program calls it.
inline constexpr std::string_view kEventsChannel = "push_messaging_events_channel";
// A message arrived while the program runs. Argument: {"messageId", "from",
// "category", "collapseKey" (text or null), "data" (map of texts),
// "notification" (null or {"title", "body", "android": null or {"channelId",
// "imageUrl"}}), "sentTime" (int, ms since 1970), "ttl" (int, s)}.
inline constexpr std::string_view kOnMessage = "onMessage";
// The user opened the program from a push notification; the same argument.
inline constexpr std::string_view kOnMessageOpenedApp = "onMessageOpenedApp";
}  // namespace push

// Embedded web view plugin. The web view itself lives in the library
// (WebKitGTK); the program only knows where its web process extension lies.
namespace webview {
inline constexpr std::string_view kChannel = "webview_channel";
// -> text: directory holding the web process extension next to libApp.so.
inline constexpr std::string_view kGetWebExtensionDirectory = "getWebExtensionDirectory";
}  // namespace webview

// Local-notification plugin (desktop notifications through the application).
namespace notifications {
inline constexpr std::string_view kChannel = "local_notifications_channel";
// {"defaultIcon": text (unused here)} -> true.
inline constexpr std::string_view kInitialize = "initialize";
// {"id": int (32-bit), "title": text, "body": text, "payload": text} -> null.
// Error "invalid-id" when the id is missing or outside the 32-bit range.
inline constexpr std::string_view kShow = "show";
// {"id": int} -> null.
inline constexpr std::string_view kCancel = "cancel";
// -> {"didNotificationLaunchApp": bool, "notificationResponse": tap map or
// null}: a tap that arrived before the library listened for taps.
inline constexpr std::string_view kGetLaunchDetails = "getNotificationAppLaunchDetails";
inline constexpr std::string_view kErrorInvalidId = "invalid-id";

// Answered by the library; the program calls it.
inline constexpr std::string_view kEventsChannel = "local_notifications_events_channel";
// The user activated a notification. Argument: {"id": int, "actionId": null,
// "input": null, "payload": text, "notificationResponseType":
// "selectedNotificationAction"}.
inline constexpr std::string_view kOnNotificationTapped = "onNotificationTapped";
}  // namespace notifications

// In-app review plugin: there is no store review prompt on this platform.
namespace review {
inline constexpr std::string_view kChannel = "in_app_review_channel";
// -> bool (false here).
inline constexpr std::string_view kIsAvailable = "isAvailable";
// -> error "unavailable" here.
inline constexpr std::string_view kRequestReview = "requestReview";
inline constexpr std::string_view kErrorUnavailable = "unavailable";
}  // namespace review

// Package-information plugin (the build settings).
namespace package_info {
inline constexpr std::string_view kChannel = "package_info_channel";
// -> {"appName", "packageName", "version", "buildNumber"} (texts).
inline constexpr std::string_view kGetAll = "getAll";
}  // namespace package_info

// Standard-directories plugin (XDG). Each method -> text (an absolute path,
// not created) or null when the system has no such directory.
namespace directories {
inline constexpr std::string_view kChannel = "path_provider_channel";
inline constexpr std::string_view kGetApplicationSupportDirectory = "getApplicationSupportDirectory";
inline constexpr std::string_view kGetApplicationDocumentsDirectory = "getApplicationDocumentsDirectory";
inline constexpr std::string_view kGetApplicationCacheDirectory = "getApplicationCacheDirectory";
inline constexpr std::string_view kGetTemporaryDirectory = "getTemporaryDirectory";
inline constexpr std::string_view kGetDownloadsDirectory = "getDownloadsDirectory";
}  // namespace directories

// URL-launcher plugin.
namespace url_launcher {
inline constexpr std::string_view kChannel = "url_launcher_channel";
// {"url": text} -> bool: some application handles the URL's scheme.
inline constexpr std::string_view kCanLaunch = "canLaunch";
// {"url": text, "mode": text (ignored: the desktop always opens externally)}
// -> bool: the URL was handed to its default application. Error "invalid-url"
// for a text that is no absolute URI; local files ("file:") are refused (false).
inline constexpr std::string_view kLaunch = "launch";
inline constexpr std::string_view kErrorInvalidUrl = "invalid-url";
}  // namespace url_launcher

}  // namespace lumbra::channels::names
