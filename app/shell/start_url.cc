/*
 * Takes the first address that exists and then adds the query; the remote address ignores the
 * route.
 */
#include "app/shell/start_url.h"

#include "app/store/app_variant.h"

namespace lumbra {

std::optional<std::string> startUrlFor(const SdkBundle& bundle, const AppVariant& variant, const BundleUrl& bundleUrl,
                                       const std::optional<std::string>& route,
                                       const std::optional<std::string>& query) {
  std::string url;
  if (auto dev = variant.devServerFor(bundle.id)) {
    url = *dev;
    if (route && !route->empty()) url += *route;
  } else {
    const std::string dirName = bundle.dirName();
    auto local = bundleUrl ? bundleUrl(dirName, bundle.mainFile) : std::nullopt;
    if (local) {
      url = *local;
      if (route && !route->empty() && route->front() == '/') {
        std::string r = *route;
        // "/help/" and "/help" both ask for "/help.html"; if the server gives no URL for it, the
        // main file's URL stays.
        if (r.size() > 1 && r.back() == '/') r.pop_back();
        if (auto routed = bundleUrl(dirName, r + ".html")) url = *routed;
      }
    } else if (!bundle.remoteCdnUrl.empty()) {
      url = bundle.remoteCdnUrl;
    } else {
      return std::nullopt;
    }
  }
  // "index.html?a=1" with the query "b=2" becomes "index.html?a=1&b=2"; without a "?" it would get
  // one.
  if (query && !query->empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + *query;
  return url;
}

}  // namespace lumbra
