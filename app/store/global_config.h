// The remote global configuration as the shell uses it: the list of web
// bundles ("SDKs") it may load, and the progress of loading it. Shared by the
// configuration service, the bundle manager, the boot and the shell page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace lumbra {

enum class ConfigStatus { Loading, Running, Error };

// "loading", "running", "error".
std::string_view configStatusName(ConfigStatus status);

// One web bundle as the configuration document describes it.
struct SdkBundle {
  std::string id;
  std::string mainFile = "index.html";
  std::string localPath;
  std::string remotePath;
  std::string remoteCdnUrl;
  // What the document promises about the archive, checked after each
  // download when given: "sha256" (64 hexadecimal digits) and "size" (bytes).
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  // A "size" that is a number but no byte count (negative, fractional), as
  // the document has it: no archive can match it.
  std::optional<std::string> malformedSize;

  // Reads one element of "all_webapp_sdks". Every key must hold a string or
  // null ("size" a number or null); anything else throws std::runtime_error.
  static SdkBundle fromJson(const Json& element);

  // The last "/"-separated piece of localPath ("static-sdk-assets/abc" and
  // "abc" both give "abc").
  std::string dirName() const;
  // remoteCdnUrl immediately followed by remotePath; no separator is added.
  std::string bundleUrl() const { return remoteCdnUrl + remotePath; }

  bool operator==(const SdkBundle&) const = default;
};

struct GlobalConfig {
  std::vector<SdkBundle> sdks;

  // Checks the document's keys and maps "all_webapp_sdks"; throws
  // std::runtime_error naming the offending key when the document is unusable.
  static GlobalConfig parse(const Json& document);

  // The first bundle with this id.
  std::optional<SdkBundle> findSdk(std::string_view id) const;

  bool operator==(const GlobalConfig&) const = default;
};

}  // namespace lumbra
