// What the device-information plugin reports, read from the system: the
// machine id, DMI, uname, sysconf, /proc and /etc/os-release.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/channels/channel_value.h"

namespace lumbra::runner {

// Where the facts come from; tests point these at files of their own.
struct DeviceInfoPaths {
  std::string machineId = "/etc/machine-id";
  std::string productUuid = "/sys/class/dmi/id/product_uuid";
  std::string productName = "/sys/class/dmi/id/product_name";
  std::string osRelease = "/etc/os-release";
  std::string machineInfo = "/etc/machine-info";
  std::string cpuMaxFrequency = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
  std::string cpuinfo = "/proc/cpuinfo";
};

// The device-information record (keys in channel_names.h).
channels::ChannelMap readDeviceInfo(const DeviceInfoPaths& paths, std::string_view appId);

// The machine's identity as this application may show it: the machine id
// (32 hexadecimal digits, or a UUID with dashes) run through HMAC-SHA256 keyed
// with it over the application id, shaped as an upper-case version-4 UUID.
// The raw machine id must not leave the machine: it also keys other
// programs' identities. nullopt for an id that is malformed or a placeholder.
std::optional<std::string> appSpecificMachineId(std::string_view machineId, std::string_view appId);

// "22.04.3" -> {22, 4, 3}; missing or non-numeric parts are 0.
std::array<std::int64_t, 3> versionNumbers(std::string_view version);

// The value of KEY=value in an os-release style text, unquoted; empty when absent.
std::string osReleaseField(std::string_view text, std::string_view key);

}  // namespace lumbra::runner
