// The build variant: which tenant project this build serves and, for
// development builds, which bundles are loaded from development servers
// instead of from disk. Read once at start-up from the packaged asset
// "assets/app_variant.json":
//
//   {"fixedProjectId": "p1", "devServers": {"main": "http://localhost:5173"}}
//
// A build without development servers is in production mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/async/task.h"

namespace lumbra {

class AppVariant {
 public:
  // Bundle id to development-server base URL, in the document's order.
  using DevServers = std::vector<std::pair<std::string, std::string>>;

  // Where the asset lies in the resource bundle compiled into the library.
  static constexpr std::string_view kAssetResource = "/app/lumbra/assets/app_variant.json";

  AppVariant() = default;

  // Reads the packaged asset and applies it; never throws. A missing or
  // malformed asset leaves production mode without a project id.
  async::Task<void> load(std::string resource = std::string(kAssetResource));
  // Applies one document's text with the same rules as load(), and logs the mode.
  void loadFromText(std::string_view text);

  const std::optional<std::string>& fixedProjectId() const { return m_fixedProjectId; }
  const DevServers& devServers() const { return m_devServers; }
  std::optional<std::string> devServerFor(std::string_view bundleId) const;
  bool isDevMode() const { return !m_devServers.empty(); }

 private:
  // Throws on any failure; then nothing has been changed yet.
  void apply(std::string_view text);
  void failed();
  void logMode() const;

  std::optional<std::string> m_fixedProjectId;
  DevServers m_devServers;
};

}  // namespace lumbra
