// The remote global configuration: which web bundles the shell loads.
//
// The last good document and its entity tag live in the store, so the shell
// starts from the cached copy at once and works offline; every init
// revalidates it with a conditional GET, asking the mirrors one after the
// other until one answers 200 or 304. Logs under "App", every message
// starting with "GlobalStateService: ".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/net/app_dio.h"
#include "app/store/config_mirrors.h"
#include "app/store/global_config.h"
#include "toolkit/async/observable.h"
#include "toolkit/async/task.h"

namespace lumbra {

class LocalStorageService;

struct GlobalStateOptions {
  // Full document URLs, asked in this order.
  std::vector<std::string> mirrorUrls = defaultConfigMirrorUrls();
  // The tenant project of this build, sent as "projectId" (the build
  // variant's fixed project id); none when not given.
  std::function<std::optional<std::string>()> projectId;
};

class GlobalStateService {
 public:
  // Caches in `storage`, which outlives the service.
  explicit GlobalStateService(LocalStorageService& storage, GlobalStateOptions options = {});
  GlobalStateService(const GlobalStateService&) = delete;
  GlobalStateService& operator=(const GlobalStateService&) = delete;

  // Loads the cache, then fetches. Never throws; on return status() is
  // Running or Error. Runs again on retry.
  async::Task<void> init();

  async::Observable<ConfigStatus>& status() { return m_status; }
  async::Observable<std::optional<GlobalConfig>>& config() { return m_config; }
  // Why the last init failed; cleared when an init starts.
  const std::optional<std::string>& errorText() const { return m_errorText; }
  // Entity tag of the cached document.
  const std::optional<std::string>& etag() const { return m_etag; }

  // Installation parameters sent with every configuration request; computed
  // on first use, then reused.
  async::Task<QueryParams> appParams();

 private:
  async::Task<void> loadCache();
  async::Task<void> fetch();
  // True when this mirror settled the fetch (304, or a usable document).
  async::Task<bool> fetchFrom(const std::string& url);
  // Caches a fetched document and its tag; a failure is logged, never thrown.
  async::Task<void> saveToCache(const Json& document, std::optional<std::string> responseTag);
  std::string urlFor(const std::string& mirror, const QueryParams& params) const;

  LocalStorageService& m_storage;
  GlobalStateOptions m_options;
  async::Observable<ConfigStatus> m_status{ConfigStatus::Loading};
  async::Observable<std::optional<GlobalConfig>> m_config;
  std::optional<std::string> m_errorText;
  std::optional<std::string> m_etag;
  std::optional<QueryParams> m_appParams;
  AppDio m_client;
};

}  // namespace lumbra
