// Where the global configuration document is published, and how the
// installation's parameters are added to a mirror's URL.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

// Ordered query parameters (name, value).
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The document's path on every mirror.
inline constexpr std::string_view kGlobalConfigPath = "/pub-json-data/__velmora-global-docs/global-app-config-doc";

// The build's mirror bases, each followed by kGlobalConfigPath, in order.
std::vector<std::string> defaultConfigMirrorUrls();

// `url` with `params` merged into its query: existing parameters keep their
// place, one of the same name takes the new value, new ones are appended.
// Throws std::runtime_error when `url` is not an absolute URL.
std::string withQueryParams(std::string_view url, const QueryParams& params);

}  // namespace lumbra
