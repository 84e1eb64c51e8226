// Acting on the machine around the shell: display sleep, commands and
// detached programs, ending the process, application links, external URLs,
// and the system-interface hints (bars, orientation, haptics, safe area,
// review prompt).
#include "app/actions/system_actions.h"

#include <glib.h>

#include <filesystem>

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "app/device/process_exit.h"
#include "app/device/process_runner.h"
#include "app/device/system_chrome.h"
#include "app/platform/native/native_call.h"
#include "app/platform/native/native_channels.h"
#include "app/shell/app_shell.h"
#include "app/store/app_link_service.h"
#include "base/ascii.h"
#include "toolkit/gobject/uri_ptr.h"

namespace lumbra {

namespace {

namespace names = channels::names;
using payload::missingOrEmpty;
using payload::optBool;
using payload::optInteger;
using payload::optString;
using payload::optStringList;

const Logger kBridgeLog("Bridge");
const Logger kWakelockLog("Wakelock");

Json success() { return Json{{"success", true}}; }

// --- display sleep ---------------------------------------------------------

struct WakelockCall {
  std::string_view method;
  const char* action;
  LogLevel level;      // of the line with the program's answer
  const char* done;    // "Wakelock enabled" / "Wakelock disabled"
  const char* failed;  // the line of an error the program reported
};

async::Task<Json> callWakelock(WakelockCall w) {
  const std::string_view channel = names::wakelock::kChannel;
  NativeResult r = co_await callNative(channel, w.method);
  switch (r.kind()) {
    case NativeResult::Kind::Value: {
      const channels::ChannelValue& v = r.value();
      if (!v.isNull() && !v.ifBool()) {
        std::string text = unexpectedAnswerMessage(channel, w.method, v);
        kBridgeLog.error(w.action, text);
        co_return failureAnswer(text);
      }
      bool held = v.ifBool() && *v.ifBool();
      kWakelockLog.log(w.level, std::string(w.done) + " (result=" +
                                    (v.isNull() ? "null"
                                     : held     ? "true"
                                                : "false") +
                                    ")");
      co_return Json{{"success", held}};
    }
    case NativeResult::Kind::NativeError:
      kWakelockLog.error(w.failed, r.errorText());
      co_return Json{{"success", false}};
    case NativeResult::Kind::NotImplemented:
      kWakelockLog.warn(notAvailableMessage(channel));
      co_return Json{{"success", false}};
    case NativeResult::Kind::Failed: break;
  }
  kBridgeLog.error(w.action, r.errorText());
  co_return failureAnswer(r.errorText());
}

async::Task<Json> enableWakelock(ActionCall) {
  return callWakelock({names::wakelock::kEnable, "ENABLE_WAKELOCK", LogLevel::Success, "Wakelock enabled",
                       "Failed to enable wakelock"});
}

async::Task<Json> disableWakelock(ActionCall) {
  return callWakelock({names::wakelock::kDisable, "DISABLE_WAKELOCK", LogLevel::Info, "Wakelock disabled",
                       "Failed to disable wakelock"});
}

// --- programs --------------------------------------------------------------

async::Task<Json> runCommandAction(ActionCall call) {
  if (!call.message.payload || !call.message.payload->is_object())
    co_return failureAnswer("Missing payload with command");
  const Json& p = *call.message.payload;
  auto command = optString(p, "command");
  auto arguments = optStringList(p, "args").value_or(std::vector<std::string>{});
  if (missingOrEmpty(command)) co_return failureAnswer("Missing \"command\" in payload");
  CommandOutput out = co_await runCommand(*command, std::move(arguments));
  co_return Json{{"success", true},
                 {"exitCode", out.exitCode},
                 {"stdout", std::move(out.standardOutput)},
                 {"stderr", std::move(out.standardError)}};
}

async::Task<Json> spawnDetachedAction(ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto path = optString(p, "exePath");
  auto arguments = optStringList(p, "args").value_or(std::vector<std::string>{});
  if (missingOrEmpty(path)) co_return failureAnswer("Missing \"exePath\" in payload");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) co_return failureAnswer("Executable not found: " + *path);
  co_return Json{{"success", true}, {"pid", spawnDetached(*path, arguments)}};
}

// A wrong type throws out of this handler: the call is rejected and no timer starts.
async::Task<Json> exitApp(SystemActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  std::int64_t delayMs = optInteger(p, "delayMs").value_or(0);
  std::int64_t code = optInteger(p, "code").value_or(0);
  std::string reason = optString(p, "reason").value_or("");
  deps.exit.schedule(delayMs, code, std::move(reason));
  co_return Json{{"success", true}, {"delayMs", delayMs}, {"code", code}};
}

// --- window and links ------------------------------------------------------

async::Task<Json> setFullscreen(ActionCall call) {
  (void)optBool(payload::objectOf(call), "enabled").value_or(false);
  // The shell keeps its window as the user arranged it.
  co_return Json{{"success", false}};
}

async::Task<Json> appLink(SystemActionDeps deps, ActionCall call) {
  bool consume = optBool(payload::objectOf(call), "consume").value_or(false);
  AppLinkService& links = deps.links;
  co_await links.started();
  auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json answer{{"success", true}, {"url", orNull(links.url())}, {"receivedAt", orNull(links.receivedAt())}};
  if (consume) links.clear();
  co_return answer;
}

enum class LaunchMode { ExternalApplication, InAppBrowserView, InAppWebView, PlatformDefault };

LaunchMode launchModeFor(std::string_view name) {
  if (name == "inAppBrowserView") return LaunchMode::InAppBrowserView;
  if (name == "inAppWebView") return LaunchMode::InAppWebView;
  if (name == "platformDefault") return LaunchMode::PlatformDefault;
  return LaunchMode::ExternalApplication;
}

const char* launchModeName(LaunchMode mode) {
  switch (mode) {
    case LaunchMode::InAppBrowserView: return "inAppBrowserView";
    case LaunchMode::InAppWebView: return "inAppWebView";
    case LaunchMode::PlatformDefault: return "platformDefault";
    case LaunchMode::ExternalApplication: break;
  }
  return "externalApplication";
}

// The URI's scheme in lower case; throws when the text is no absolute URI.
std::string schemeOf(const std::string& url) {
  GError* error = nullptr;
  gobject::UriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error));
  if (!uri) {
    std::string text = error ? error->message : "Invalid URI: " + url;
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  return asciiLower(g_uri_get_scheme(uri.get()));
}

async::Task<Json> launchUrl(ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto url = optString(p, "url");
  if (missingOrEmpty(url)) co_return failureAnswer("Missing \"url\" in payload");
  std::string scheme = schemeOf(*url);
  LaunchMode mode = launchModeFor(optString(p, "mode").value_or("externalApplication"));
  bool inApp = mode == LaunchMode::InAppBrowserView || mode == LaunchMode::InAppWebView;
  if (inApp && scheme != "http" && scheme != "https")
    throw std::runtime_error("To use an in-app web view, you must provide an http(s) URL.");
  channels::ChannelMap arguments;
  arguments.set("url", *url);
  arguments.set("mode", launchModeName(mode));
  channels::ChannelValue opened = co_await callNativeOrThrow(
      std::string(names::url_launcher::kChannel), std::string(names::url_launcher::kLaunch), std::move(arguments));
  if (!opened.ifBool())
    throw std::runtime_error(
        unexpectedAnswerMessage(names::url_launcher::kChannel, names::url_launcher::kLaunch, opened));
  co_return Json{{"success", *opened.ifBool()}};
}

// --- system-interface hints ------------------------------------------------

async::Task<Json> hapticFeedback(ActionCall call) {
  // No haptic engine on a desktop; the type is still read so that a wrong one fails.
  (void)optString(payload::objectOf(call), "type").value_or("medium");
  co_return success();
}

async::Task<Json> safeAreaInsets(ActionCall) {
  // A desktop window has no notch or system bars over its content.
  co_return Json{{"top", 0.0}, {"bottom", 0.0}, {"left", 0.0}, {"right", 0.0}};
}

// The background rule: the shell this bridge serves takes the colour, unless
// the shell has moved on to another web view's bridge.
void applyBackground(const SystemActionDeps& deps, const ActionCall& call, std::uint32_t argb) {
  std::shared_ptr<AppShell> shell = deps.shell ? deps.shell() : nullptr;
  if (!shell || !shell->mounted()) return;
  if (shell->bridgeHandler() && shell->bridgeHandler() != call.handler) return;
  if (shell->state().backgroundColor != argb) shell->setBackgroundColor(argb);
}

async::Task<Json> setSystemUiOverlayStyle(SystemActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  if (auto navColor = optString(p, "navColor"))
    if (auto argb = parseArgbColour(*navColor)) applyBackground(deps, call, *argb);
  std::string brightness = optString(p, "brightness").value_or("light");
  deps.chrome.setOverlayStyle(overlayStyleFor(brightness));
  kBridgeLog.info("SET_SYSTEM_UI_OVERLAY_STYLE: brightness=" + brightness);
  co_return success();
}

async::Task<Json> setSystemUiMode(SystemActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  std::string modeName = optString(p, "mode").value_or("edgeToEdge");
  std::optional<std::vector<std::string>> received = optStringList(p, "overlays");
  SystemUiMode mode = systemUiModeFor(modeName);
  if (mode == SystemUiMode::Manual) {
    std::vector<SystemUiOverlay> overlays = overlaysFor(received.value_or(std::vector<std::string>{}));
    if (overlays.empty()) throw std::runtime_error("Manual mode needs at least one overlay (\"top\" or \"bottom\")");
    deps.chrome.setEnabledOverlays(std::move(overlays));
  } else {
    deps.chrome.setMode(mode);
  }
  kBridgeLog.info("SET_SYSTEM_UI_MODE: mode=" + modeName + ", overlays=" + (received ? listText(*received) : "null"));
  co_return success();
}

async::Task<Json> setPreferredOrientations(SystemActionDeps deps, ActionCall call) {
  std::optional<std::vector<std::string>> received = optStringList(payload::objectOf(call), "orientations");
  deps.chrome.setPreferredOrientations(orientationsFor(received.value_or(std::vector<std::string>{})));
  kBridgeLog.info(std::string("SET_PREFERRED_ORIENTATIONS: ") + (received ? listText(*received) : "null"));
  co_return success();
}

async::Task<bool> reviewAvailable() {
  channels::ChannelValue available =
      co_await callNativeOrThrow(std::string(names::review::kChannel), std::string(names::review::kIsAvailable));
  if (!available.ifBool())
    throw std::runtime_error(unexpectedAnswerMessage(names::review::kChannel, names::review::kIsAvailable, available));
  co_return *available.ifBool();
}

async::Task<Json> requestInAppReview(ActionCall) {
  try {
    bool available = co_await reviewAvailable();
    kBridgeLog.info(std::string("[Review] isAvailable=") + (available ? "true" : "false"));
    if (!available) co_return Json{{"success", false}, {"available", false}};
    co_await callNativeOrThrow(std::string(names::review::kChannel), std::string(names::review::kRequestReview));
    kBridgeLog.info("[Review] Review dialog requested successfully");
    co_return Json{{"success", true}, {"available", true}};
  } catch (const std::exception& e) {
    kBridgeLog.error("[Review] requestReview error", e);
    co_return Json{{"success", false}, {"available", true}, {"error", e.what()}};
  }
}

}  // namespace

void registerSystemActions(ActionTableBuilder& table, SystemActionDeps deps) {
  table.bind(BridgeAction::runCommand, answering(&runCommandAction));
  table.bind(BridgeAction::enableWakelock, enableWakelock);
  table.bind(BridgeAction::disableWakelock, disableWakelock);
  table.bind(BridgeAction::requestInAppReview, requestInAppReview);
  table.bind(BridgeAction::setPreferredOrientations, answering(deps, &setPreferredOrientations));
  table.bind(BridgeAction::setSystemUiMode, answering(deps, &setSystemUiMode));
  table.bind(BridgeAction::setSystemUiOverlayStyle, answering(deps, &setSystemUiOverlayStyle));
  table.bind(BridgeAction::getSafeAreaInsets, answering(&safeAreaInsets));
  table.bind(BridgeAction::hapticFeedback, answering(&hapticFeedback));
  table.bind(BridgeAction::launchUrl, answering(&launchUrl));
  table.bind(BridgeAction::spawnDetachedProcess, answering(&spawnDetachedAction));
  table.bind(BridgeAction::exitApp, calling(deps, &exitApp));
  table.bind(BridgeAction::setFullscreen, answering(&setFullscreen));
  table.bind(BridgeAction::getAppLink, answering(deps, &appLink));
}

}  // namespace lumbra
