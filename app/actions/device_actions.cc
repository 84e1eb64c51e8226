// Device and system queries: identity, hardware and system description,
// program version, build variant, uptime, storage, displays, network
// addresses and the two environment checks.
#include "app/actions/device_actions.h"

#include <glib.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/device/device_facts.h"
#include "app/device/network_addresses.h"
#include "app/device/system_uptime.h"
#include "app/platform/native/native_channels.h"
#include "app/store/app_variant.h"
#include "base/ascii.h"
#include "toolkit/channels/channel_json.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

namespace names = channels::names;

const Logger kBridgeLog("Bridge");
const Logger kAppLog("App");
const Logger kUptimeLog("Uptime");
const Logger kSecurityLog("DevSecurity");
const Logger kEmulatorLog("EmulatorDetection");

constexpr const char* kPlatform = "linux";

// The task runs in its own frame, so deps is taken by value: the copy is still there when the
// coroutine resumes after the wait. Nothing is caught here, and a failed query or an unusable
// identifier leaves as an exception.
async::Task<Json> deviceIdAction(DeviceActionDeps deps, ActionCall) {
  channels::ChannelMap info = co_await deps.facts.deviceInfo();
  const channels::ChannelValue* guid = info.find("systemGUID");
  // A missing key, a value that is not text and an empty text are treated alike, so the page never
  // gets an empty identifier.
  if (!guid || !guid->ifString() || guid->string().empty())
    throw std::runtime_error(std::string("Failed to retrieve device ID on ") + kPlatform);
  // Lower-cased so that the same GUID gives the same identifier whatever case it is stored in:
  // "AB12-CD" is answered as "ab12-cd".
  co_return asciiLower(guid->string());
}

async::Task<Json> deviceInfoAction(DeviceActionDeps deps, ActionCall) {
  channels::ChannelMap info = co_await deps.facts.deviceInfo();
  // Set before encoding, so that the full answer carries the same "platform" key as the reduced
  // one in the catch below.
  info.set("platform", kPlatform);
  try {
    // Through text and back, so that the page gets exactly what JSON holds.
    co_return Json::parse(channelValueToJson(info).dump());
  } catch (const std::exception& e) {
    // Only the encoding is covered by this catch. The wait for deviceInfo() stands before the try,
    // so its failure goes on to the caller instead of becoming the reduced answer.
    kAppLog.error(std::string("Failed to encode device info: ") + e.what());
    co_return Json{{"platform", kPlatform}};
  }
}

// Two kinds of failure stay distinct: a field that is missing or not text gives an empty string,
// while an exception is logged under the action's name and gives null. The reference and both
// pointers are used after the wait, so what they refer to must outlive the task; the callers below
// pass string literals.
async::Task<Json> packageField(DeviceFacts& facts, const char* field, const char* action) {
  try {
    channels::ChannelMap info = co_await facts.packageInfo();
    const channels::ChannelValue* value = info.find(field);
    co_return (value && value->ifString()) ? value->string() : std::string();
  } catch (const std::exception& e) {
    kBridgeLog.error(action, e);
    co_return nullptr;
  }
}

// Not a coroutine itself: it hands on the task of packageField. Its deps is gone once it returns,
// which does no harm because deps.facts refers to an object outside it.
async::Task<Json> appVersionAction(DeviceActionDeps deps, ActionCall) {
  return packageField(deps.facts, "version", "GET_APP_VERSION");
}
async::Task<Json> buildNumberAction(DeviceActionDeps deps, ActionCall) {
  return packageField(deps.facts, "buildNumber", "GET_BUILD_NUMBER");
}

async::Task<Json> deviceTypeAction(ActionCall) { co_return "desktop"; }

// Null tells the page that this variant has no fixed project.
async::Task<Json> fixedProjectIdAction(DeviceActionDeps deps, ActionCall) {
  const auto& id = deps.variant.fixedProjectId();
  co_return id ? Json(*id) : Json(nullptr);
}

// The clock comes from deps, so another one can be put in its place. When reading it throws, the
// page gets 0, which therefore also stands for an unknown uptime.
async::Task<Json> systemUptimeAction(DeviceActionDeps deps, ActionCall) {
  try {
    co_return systemUptimeMs(deps.uptimeClock);
  } catch (const std::exception& e) {
    kUptimeLog.error("getSystemUptime", e);
    co_return 0;
  }
}

// One question to device_security_channel, answered with a fixed fallback
// for each of the three ways the call can fail.
struct SecurityQuery {
  // Only a view, read after the coroutine has started, so the text behind it must outlive the
  // call.
  std::string_view method;
  const char* action;      // the Bridge line of an unexpected failure
  const char* infoPrefix;  // the line of an answer: prefix, value, suffix
  const char* infoSuffix;
  const char* nativeError;  // the line of an error reported by the program
  // Its JSON type matters as well as its value: a boolean here makes askDeviceSecurity accept only
  // a boolean or null, and anything else makes it accept only an integer or null.
  Json fallback;
};

// For the log line only. askDeviceSecurity calls it after its type check, so what arrives from
// there is null, a boolean or an integer.
std::string valueText(const channels::ChannelValue& v) {
  if (v.isNull()) return "null";
  if (const bool* b = v.ifBool()) return *b ? "true" : "false";
  if (const std::int64_t* i = v.ifInt()) return std::to_string(*i);
  return v.debugString();
}

// The query is taken by value because the callers build it as a temporary, which is gone by the
// time the channel has answered.
async::Task<Json> askDeviceSecurity(SecurityQuery q) {
  const std::string_view channel = names::device_security::kChannel;
  NativeResult r = co_await callNative(channel, q.method);
  switch (r.kind()) {
    case NativeResult::Kind::Value: {
      const channels::ChannelValue& v = r.value();
      // With the fallback -1, an answer of 5120 passes and true does not; with the fallback false
      // it is the other way round. Null passes in both cases and is turned into the fallback
      // further down.
      bool expected = v.isNull() || (q.fallback.is_boolean() ? v.ifBool() != nullptr : v.ifInt() != nullptr);
      if (!expected) {
        kBridgeLog.error(q.action, unexpectedAnswerMessage(channel, q.method, v));
        co_return q.fallback;
      }
      // The line shows what the channel really said, not what the page gets: for a null storage
      // answer it reads "Available storage: nullMB" while the page receives -1.
      kSecurityLog.info(std::string(q.infoPrefix) + valueText(v) + q.infoSuffix);
      co_return v.isNull() ? q.fallback : channelValueToJson(v);
    }
    case NativeResult::Kind::NativeError: kSecurityLog.error(q.nativeError, r.errorText()); co_return q.fallback;
    case NativeResult::Kind::NotImplemented: kSecurityLog.warn(notAvailableMessage(channel)); co_return q.fallback;
    case NativeResult::Kind::Failed: kBridgeLog.error(q.action, r.errorText()); co_return q.fallback;
  }
  // No case above falls through to here. It keeps the coroutine from running off its end without a
  // value should kind() hold something else.
  co_return q.fallback;
}

// -1 cannot be mistaken for an amount of storage, and being a number it makes the integer check
// apply.
async::Task<Json> availableStorageAction(ActionCall) {
  return askDeviceSecurity({names::device_security::kGetAvailableStorageMB, "GET_AVAILABLE_STORAGE_MB",
                            "Available storage: ", "MB", "Failed to get available storage", -1});
}

// When the count cannot be had, one display is assumed, so the page gets a usable number in every
// case.
async::Task<Json> displayCountAction(ActionCall) {
  return askDeviceSecurity({names::device_security::kGetDisplayCount, "GET_DISPLAY_COUNT", "Display count: ", "",
                            "Failed to get display count", 1});
}

// The fallback false selects the boolean check, and it is also the answer when the question could
// not be settled; only the log tells the two apart.
async::Task<Json> debuggerAttachedAction(ActionCall) {
  return askDeviceSecurity({names::device_security::kIsDebuggerAttached, "IS_DEBUGGER_ATTACHED",
                            "Debugger attached: ", "", "Failed to check for a debugger", false});
}

async::Task<Json> virtualMachineAction(ActionCall) {
  return askDeviceSecurity({names::device_security::kIsVirtualMachine, "IS_VIRTUAL_MACHINE", "Virtual machine: ", "",
                            "Failed to check for a virtual machine", false});
}

async::Task<Json> monitorDiagonalAction(ActionCall) {
  // The desktop has no reliable physical size for every monitor (EDID is
  // often missing or wrong), so, as on the original platform, none is claimed.
  co_return -1.0;
}

// A failure gives an empty array rather than null, so the page can go through the answer without a
// special case.
async::Task<Json> networkAddressesAction(DeviceActionDeps deps, ActionCall) {
  try {
    co_return networkAddressList(deps.interfaces());
  } catch (const std::exception& e) {
    kEmulatorLog.error("getNetworkAddresses", e);
    co_return Json::array();
  }
}

}  // namespace

// Handlers that need deps are wrapped by calling, the others are bound as they are. deps holds
// references to the facts and the variant, so both objects must live as long as the actions can be
// called.
void registerDeviceActions(ActionTableBuilder& table, DeviceActionDeps deps) {
  table.bind(BridgeAction::getDeviceId, calling(deps, &deviceIdAction));
  table.bind(BridgeAction::getDeviceInfo, calling(deps, &deviceInfoAction));
  table.bind(BridgeAction::getAppVersion, calling(deps, &appVersionAction));
  table.bind(BridgeAction::getBuildNumber, calling(deps, &buildNumberAction));
  table.bind(BridgeAction::getDeviceType, deviceTypeAction);
  table.bind(BridgeAction::getFixedProjectId, calling(deps, &fixedProjectIdAction));
  table.bind(BridgeAction::getSystemUptime, calling(deps, &systemUptimeAction));
  table.bind(BridgeAction::getAvailableStorageMb, availableStorageAction);
  table.bind(BridgeAction::getDisplayCount, displayCountAction);
  table.bind(BridgeAction::getMonitorDiagonalInches, monitorDiagonalAction);
  table.bind(BridgeAction::isDebuggerAttached, debuggerAttachedAction);
  table.bind(BridgeAction::isVirtualMachine, virtualMachineAction);
  table.bind(BridgeAction::getNetworkAddresses, calling(deps, &networkAddressesAction));
}

}  // namespace lumbra
