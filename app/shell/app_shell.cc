#include "app/shell/app_shell.h"

#include "app/bridge/bridge_handler.h"
#include "app/store/app_link_service.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/sdk_manager.h"
#include "toolkit/async/observable.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/origin.h"

namespace lumbra {

namespace {
const Logger kLog("AppShell");
constexpr auto kConfigWait = std::chrono::seconds(30);
constexpr auto kPageLoadTimeout = std::chrono::seconds(60);
constexpr auto kReadyTimeout = std::chrono::seconds(15);
}  // namespace

std::shared_ptr<AppShell> AppShell::create(AppShellDeps deps) {
  return std::shared_ptr<AppShell>(new AppShell(std::move(deps)));
}

AppShell::AppShell(AppShellDeps deps) : m_deps(std::move(deps)) {}

AppShell::~AppShell() = default;

int AppShell::listen(Listener listener) {
  int id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

void AppShell::unlisten(int id) { m_listeners.erase(id); }

void AppShell::update(const std::function<void(ShellState&)>& change) {
  if (!m_mounted) return;
  change(m_state);
  auto snapshot = m_listeners;
  for (auto& [id, fn] : snapshot)
    if (m_listeners.count(id)) fn();
}

void AppShell::fail(const std::string& message) {
  update([&](ShellState& s) {
    s.phase = ShellPhase::Error;
    s.errorMessage = message;
  });
}

void AppShell::initialise() {
  std::weak_ptr<AppShell> weak = weak_from_this();
  if (m_deps.links)
    m_deps.links->setListener([weak](const std::string& url) {
      auto self = weak.lock();
      if (!self || !self->m_bridge) return;
      try {
        self->m_bridge->sendToPage(Json{{"action", "APP_LINK_RECEIVED"}, {"payload", {{"url", url}}}});
      } catch (const std::exception& e) {
        kLog.warn(std::string("APP_LINK_RECEIVED: ") + e.what());
      }
    });
  async::spawn(boot());
}

void AppShell::firstFrameRendered() {
  if (m_mounted && !m_state.webHostShown) update([](ShellState& s) { s.webHostShown = true; });
}

void AppShell::dispose() {
  if (!m_mounted) return;
  m_mounted = false;
  if (m_deps.links) m_deps.links->setListener(nullptr);
  m_pageLoadTimer.cancel();
  m_readyTimer.cancel();
  if (m_deps.flushLog) async::spawn(m_deps.flushLog());
}

async::Task<void> AppShell::boot() {
  auto self = shared_from_this();
  if (m_state.booting) {
    kLog.warn("_boot() already running — ignoring re-entrant call");
    co_return;
  }
  m_state.booting = true;
  struct Unbook {
    AppShell* shell;
    ~Unbook() { shell->m_state.booting = false; }
  } unbook{this};

  kLog.separator("_boot()");
  m_controller = nullptr;
  m_state.webViewReady = false;
  m_state.pendingStartUrl.reset();
  update([](ShellState& s) {
    s.phase = ShellPhase::LoadingConfig;
    s.errorMessage.reset();
    s.pageLoaded = false;
    s.overlayDismissed = false;
  });

  if (m_deps.integrityCheck) {
    auto report = co_await m_deps.integrityCheck();
    if (report && m_mounted) {
      kLog.error(*report);
      fail(kSecurityText);
      co_return;
    }
  }
  if (!m_mounted) co_return;
  if (!m_state.webHostShown) update([](ShellState& s) { s.webHostShown = true; });

  auto& status = m_deps.globalState->status();
  if (status.get() == ConfigStatus::Loading) co_await async::waitForChange(&status, kConfigWait);
  if (!m_mounted) co_return;

  auto config = currentConfig();
  if (status.get() == ConfigStatus::Error || !config) {
    kLog.error("GlobalState failed or config is null");
    fail(m_deps.globalState->errorText().value_or("Failed to load configuration"));
    co_return;
  }

  const std::vector<SdkBundle> configured = config->sdks;
  std::vector<SdkBundle> candidates = configured;
  const auto& devServers = m_deps.variant->devServers();
  if (configured.empty() && !devServers.empty()) {
    for (const auto& [id, url] : devServers) {
      SdkBundle bundle;
      bundle.id = id;
      bundle.mainFile = "index.html";
      bundle.localPath = "static-sdk-assets/" + id;
      bundle.remoteCdnUrl = url;
      candidates.push_back(std::move(bundle));
    }
  }
  if (candidates.empty()) {
    kLog.error("No SDKs in config");
    fail(kRestartText);
    co_return;
  }

  const SdkBundle first = candidates.front();
  if (!m_deps.variant->isDevMode()) {
    update([](ShellState& s) { s.phase = ShellPhase::DownloadingSdks; });
    bool available = co_await m_deps.sdkManager->ensure(first);
    if (!m_mounted) co_return;
    if (!available) {
      kLog.error("Failed to download SDK: " + first.id);
      fail(kConnectionText);
      co_return;
    }
  }
  if (!configured.empty()) async::spawn(m_deps.sdkManager->ensureAll(configured));
  launch(first);
}

async::Task<void> AppShell::retry() {
  auto self = shared_from_this();
  co_await m_deps.globalState->init();
  co_await boot();
}

std::optional<GlobalConfig> AppShell::currentConfig() const { return m_deps.globalState->config().get(); }

void AppShell::launch(const SdkBundle& bundle, std::optional<std::string> query, std::optional<std::string> route) {
  std::string url;
  if (auto dev = m_deps.variant->devServerFor(bundle.id)) {
    url = *dev;
    if (route && !route->empty()) url += *route;
  } else {
    const std::string dirName = bundle.dirName();
    auto local = m_deps.bundleUrl ? m_deps.bundleUrl(dirName, bundle.mainFile) : std::nullopt;
    if (local) {
      url = *local;
      if (route && !route->empty() && route->front() == '/') {
        std::string r = *route;
        if (r.size() > 1 && r.back() == '/') r.pop_back();
        if (auto routed = m_deps.bundleUrl(dirName, r + ".html")) url = *routed;
      }
    } else if (!bundle.remoteCdnUrl.empty()) {
      url = bundle.remoteCdnUrl;
    } else {
      kLog.error("No URL for SDK " + bundle.id);
      fail(kRestartText);
      return;
    }
  }
  if (query && !query->empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + *query;

  m_startUrl = url;
  update([](ShellState& s) {
    s.pageLoaded = false;
    s.overlayDismissed = false;
    s.loadStopSeen = false;
    s.phase = ShellPhase::Running;
    ++s.launchCount;
  });
  if (m_state.webViewReady && m_controller) {
    m_controller->loadUrl(url);
    startPageLoadWatchdog();
  } else {
    m_state.pendingStartUrl = url;
  }
}

void AppShell::reloadPage() {
  if (m_controller) m_controller->reload();
}

void AppShell::startPageLoadWatchdog() {
  m_pageLoadTimer.cancel();
  m_readyTimer.cancel();
  m_pageLoadTimer.start(kPageLoadTimeout, [this] {
    if (!m_state.loadStopSeen && !m_state.pageLoaded && m_mounted) {
      kLog.error("PAGE LOAD TIMED OUT after 60s (dev server down or network unreachable?)");
      fail(kRestartText);
    }
  });
}

void AppShell::cancelWatchdogs() {
  m_pageLoadTimer.cancel();
  m_readyTimer.cancel();
}

async::Task<void> AppShell::webViewCreated(ShellPageHost* host, std::function<void()> registerBridge) {
  auto self = shared_from_this();
  m_controller = host;
  if (m_deps.integrityCheck) {
    auto report = co_await m_deps.integrityCheck();
    if (report) {
      if (m_mounted) {
        kLog.error(*report);
        fail(kSecurityText);
      }
      co_return;
    }
  }
  if (!m_mounted || m_controller != host) co_return;
  update([](ShellState& s) { s.webViewReady = true; });
  if (registerBridge) registerBridge();
  if (m_state.pendingStartUrl) {
    std::string url = *m_state.pendingStartUrl;
    m_state.pendingStartUrl.reset();
    host->loadUrl(url);
    startPageLoadWatchdog();
  }
}

void AppShell::webViewDestroyed() {
  m_controller = nullptr;
  m_bridge.reset();
}

void AppShell::loadFinished(const std::string& url) {
  if (url == "about:blank") return;
  m_pageLoadTimer.cancel();
  if (!m_state.loadStopSeen && m_mounted) {
    update([](ShellState& s) { s.loadStopSeen = true; });
    if (!m_state.pageLoaded) {
      m_readyTimer.start(kReadyTimeout, [this] {
        if (!m_state.pageLoaded && m_mounted) {
          kLog.error("SDK TIMED OUT after 15s — no READY received (check the JS console output above for errors)");
          fail(kRestartText);
        }
      });
    }
  }
}

void AppShell::readyReceived() {
  cancelWatchdogs();
  if (m_mounted) update([](ShellState& s) { s.pageLoaded = true; });
}

void AppShell::loadFailed(bool mainFrame, const std::string& description, const std::string& type,
                          const std::string& url) {
  kLog.error(std::string("WebView error ") + (mainFrame ? "[main]" : "[iframe]") + ": " + description + " (" + type +
             ") url=" + url);
  if (!mainFrame || url == "about:blank") return;
  if (m_mounted) {
    cancelWatchdogs();
    fail(kRestartText);
  }
}

void AppShell::consoleMessage(ConsoleLevel level, const std::string& text) {
  const std::string line = "SDK: " + text;
  switch (level) {
    case ConsoleLevel::Warning: kLog.warn(line); break;
    case ConsoleLevel::Error: kLog.error(line); break;
    default: kLog.debug(line); break;
  }
}

void AppShell::navigateRequested(const Json& navigation) {
  auto text = [&navigation](const char* key) -> std::optional<std::string> {
    if (!navigation.is_object()) return std::nullopt;
    auto it = navigation.find(key);
    if (it == navigation.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto route = text("route");
  auto sdkId = text("sdkId");
  if (!route && !sdkId) return;
  auto config = currentConfig();
  if (!config || config->sdks.empty()) return;
  const SdkBundle* picked = &config->sdks.front();
  if (sdkId)
    for (const auto& b : config->sdks)
      if (b.id == *sdkId) {
        picked = &b;
        break;
      }
  launch(*picked, std::nullopt, route);
}

void AppShell::closeRequested(const std::optional<std::string>&) {
  auto config = currentConfig();
  if (config && !config->sdks.empty()) launch(config->sdks.front());
}

void AppShell::sdkErrorReported(const std::string& text) { kLog.error("SDK error", text); }

void AppShell::backPressed() {
  if (!m_controller) return;
  kLog.debug("Back button: notifying JS");
  m_controller->evaluateJavaScript("if(window.__appNavBackPressed) window.__appNavBackPressed();");
}

void AppShell::overlayDone() {
  if (m_mounted) update([](ShellState& s) { s.overlayDismissed = true; });
}

void AppShell::setBackgroundColor(std::optional<std::uint32_t> argb) {
  if (m_mounted && m_state.backgroundColor != argb) update([&](ShellState& s) { s.backgroundColor = argb; });
}

std::optional<std::string> AppShell::contentOrigin() const {
  if (!m_startUrl) return std::nullopt;
  return webview::originOf(*m_startUrl);
}

}  // namespace lumbra
