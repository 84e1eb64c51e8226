// Where a launch of a bundle points the web view, as a pure function of the
// bundle, the build variant's development servers, the route and the query:
// a development server when the variant names one for the bundle (the route
// appended), else the local server's URL of the bundle's main file (a route
// "/x" picks "x.html" when the server has it), else the bundle's remote
// address; the query is appended to whichever was chosen.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/store/global_config.h"

namespace lumbra {

class AppVariant;

// The local server's URL of a file of a bundle directory, absent while the
// server has no port.
using BundleUrl = std::function<std::optional<std::string>(const std::string& dirName, const std::string& file)>;

// Absent when the bundle has no address at all.
std::optional<std::string> startUrlFor(const SdkBundle& bundle, const AppVariant& variant, const BundleUrl& bundleUrl,
                                       const std::optional<std::string>& route,
                                       const std::optional<std::string>& query);

}  // namespace lumbra
