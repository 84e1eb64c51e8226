/*
 * Collects facts about the machine into one map for the device-information plugin.
 * readDeviceInfo() reads the sources anew on each call and hands their texts to small parsers that
 * share no state. A file that cannot be read counts as an empty text, which the parsers turn into
 * 0, an empty text or nullopt. The map therefore has the same keys on every machine, and only the
 * values show what was missing.
 */
#include "runner/device_info.h"

#include <glib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "runner/mac_model_names.h"

namespace lumbra::runner {

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Texts from the system cross the channel only as valid UTF-8.
std::string validUtf8(std::string_view s) {
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// The cpufreq file counts in kHz, so "3600000" gives 3,600,000,000 Hz. It is trimmed first because
// from_chars accepts no leading space. Without a number there, the first "cpu MHz" line of cpuinfo
// is used: 2400.000 gives 2,400,000,000. 0 means that neither source had one.
std::int64_t cpuFrequencyHz(const DeviceInfoPaths& paths) {
  std::string khz = trimmed(readText(paths.cpuMaxFrequency));
  std::int64_t value = 0;
  if (!khz.empty() && std::from_chars(khz.data(), khz.data() + khz.size(), value).ec == std::errc()) {
    return value * 1000;
  }
  std::istringstream cpuinfo(readText(paths.cpuinfo));
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("cpu MHz")) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) break;
    double mhz = std::strtod(line.c_str() + colon + 1, nullptr);
    return static_cast<std::int64_t>(mhz * 1e6);
  }
  return 0;
}

std::string computerName(const DeviceInfoPaths& paths) {
  std::string pretty = osReleaseField(readText(paths.machineInfo), "PRETTY_HOSTNAME");
  return pretty.empty() ? std::string(g_get_host_name()) : pretty;
}

}  // namespace

std::optional<std::string> appSpecificMachineId(std::string_view machineId, std::string_view appId) {
  std::string hex;
  // Dashes go and letters become lower case, so both spellings of one id give the same key and the
  // same result.
  for (char c : trimmed(machineId)) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 32) return std::nullopt;
  if (hex.find_first_not_of('0') == std::string::npos) return std::nullopt;
  if (hex.find_first_not_of('f') == std::string::npos) return std::nullopt;

  // The key is the 32 hexadecimal characters as text, not the 16 bytes they stand for. Changing
  // that, or the case, would change the id of every machine.
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(hex.data()), hex.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(appId.data()), static_cast<gssize>(appId.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);

  // Only the first 16 of the 32 digest bytes are used. These two lines overwrite six of their
  // bits, so they must come before the bytes are written out.
  digest[6] = static_cast<guint8>((digest[6] & 0x0F) | 0x40);  // version 4
  digest[8] = static_cast<guint8>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uuid;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += kHex[digest[i] >> 4];
    uuid += kHex[digest[i] & 0x0F];
  }
  return uuid;
}

std::array<std::int64_t, 3> versionNumbers(std::string_view version) {
  std::array<std::int64_t, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < out.size() && !version.empty(); ++i) {
    std::size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The first part that does not start with a number ends the parse, and the rest stays 0:
    // "9.x.3" gives {9, 0, 0}. Text after the digits is ignored, so "12rc1.5" gives {12, 5, 0}.
    if (ec != std::errc() || ptr == part.data()) break;
    out[i] = n;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return out;
}

std::string osReleaseField(std::string_view text, std::string_view key) {
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // The '=' must follow the key at once, so VERSION does not match a VERSION_ID line. The length
    // test comes first and keeps line[key.size()] inside the line.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') {
      continue;
    }
    std::string value = trimmed(std::string_view(line).substr(key.size() + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the character after it is kept as it is; a backslash at the
      // very end has nothing to escape and stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    return unescaped;
  }
  return {};
}

channels::ChannelMap readDeviceInfo(const DeviceInfoPaths& paths, std::string_view appId) {
  // Zeroed first, so the fields are empty texts if uname() fails.
  struct utsname names {};
  uname(&names);
  std::string osRelease = readText(paths.osRelease);
  std::string model = trimmed(readText(paths.productName));
  std::string prettyName = osReleaseField(osRelease, "PRETTY_NAME");
  auto version = versionNumbers(osReleaseField(osRelease, "VERSION_ID"));
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);

  std::optional<std::string> guid = appSpecificMachineId(readText(paths.machineId), appId);
  // The DMI product id is tried only when the machine id is unusable; if both fail, systemGUID is
  // null.
  if (!guid) guid = appSpecificMachineId(readText(paths.productUuid), appId);

  channels::ChannelMap info;
  info.set("computerName", validUtf8(computerName(paths)));
  info.set("hostName", validUtf8(g_get_host_name()));
  info.set("arch", validUtf8(names.machine));
  info.set("model", validUtf8(model));
  info.set("modelName", macModelName(model));
  info.set("kernelVersion", validUtf8(names.version));
  info.set("osRelease", validUtf8(prettyName.empty() ? std::string("Linux ") + names.release : prettyName));
  info.set("majorVersion", version[0]);
  info.set("minorVersion", version[1]);
  info.set("patchVersion", version[2]);
  info.set("activeCPUs", static_cast<std::int64_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))));
  // sysconf() returns -1 when it cannot tell, which gives 0 here. The cast widens before
  // multiplying, so a 32-bit long cannot overflow: 4,194,304 pages of 4096 bytes are
  // 17,179,869,184 bytes.
  info.set("memorySize", pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0);
  info.set("cpuFrequency", cpuFrequencyHz(paths));
  info.set("systemGUID", guid ? channels::ChannelValue(*guid) : channels::ChannelValue());
  return info;
}

}  // namespace lumbra::runner
