/*
 * Takes the shell from start to a running web page and decides which failures end in the error
 * phase. boot() waits for the configuration, picks a bundle and hands it to launch(), which also
 * serves the page's requests to navigate or close. A launch and the creation of the web view can
 * come in either order, so the start URL is loaded at once or parked until webViewCreated() picks
 * it up. The load watchdog and then the READY watchdog limit the wait for the page. boot() and
 * webViewCreated() test mounted() again after awaiting, because the shell may have been disposed
 * meanwhile.
 */
#include "app/shell/app_shell.h"

#include "app/bridge/bridge_handler.h"
#include "app/store/app_link_service.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/sdk_manager.h"
#include "base/i18n.h"
#include "toolkit/async/observable.h"
#include "toolkit/log/logger.h"
#include "toolkit/webview/origin.h"

namespace lumbra {

namespace {
const Logger kLog("AppShell");
constexpr auto kConfigWait = std::chrono::seconds(30);
}  // namespace

// Uses plain new because make_shared cannot reach the private constructor. A shared_ptr must own
// the shell before boot(), retry() or webViewCreated() calls shared_from_this().
std::shared_ptr<AppShell> AppShell::create(AppShellDeps deps) {
  return std::shared_ptr<AppShell>(new AppShell(std::move(deps)));
}

AppShell::AppShell(AppShellDeps deps) : m_deps(std::move(deps)) {}

AppShell::~AppShell() = default;

void AppShell::fail(const std::string& message) {
  update([&](ShellState& s) {
    s.phase = ShellPhase::Error;
    s.errorMessage = message;
  });
}

void AppShell::initialise() {
  // The link service stores this callback, so a strong pointer in it would keep the shell alive
  // for as long as the listener stays set.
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
  if (mounted() && !state().webHostShown) update([](ShellState& s) { s.webHostShown = true; });
}

void AppShell::dispose() {
  if (!mounted()) return;
  // Unmounting comes first, so a boot() still suspended finds mounted() false when it resumes, and
  // updates are dropped.
  m_store.unmount();
  if (m_deps.links) m_deps.links->setListener(nullptr);
  m_watchdogs.stopAll();
  if (m_deps.flushLog) async::spawn(m_deps.flushLog());
}

async::Task<void> AppShell::boot() {
  auto self = shared_from_this();
  // No await lies between this test and setting the flag, so a second boot() cannot slip in while
  // the first is suspended.
  if (state().booting) {
    kLog.warn("_boot() already running — ignoring re-entrant call");
    co_return;
  }
  m_store.quietly().booting = true;
  // Clears the flag on each way out, early returns and exceptions included. Declared after self,
  // it is destroyed before self releases the shell.
  struct Unbook {
    AppShell* shell;
    ~Unbook() { shell->m_store.quietly().booting = false; }
  } unbook{this};

  kLog.separator("_boot()");
  // Forgets the web view and the parked URL of an earlier run; launch() then loads directly only
  // if webViewCreated() has finished during this boot.
  m_controller = nullptr;
  m_store.quietly().webViewReady = false;
  m_store.quietly().pendingStartUrl.reset();
  update([](ShellState& s) {
    s.phase = ShellPhase::LoadingConfig;
    s.errorMessage.reset();
    s.pageLoaded = false;
    s.overlayDismissed = false;
  });

  if (m_deps.integrityCheck) {
    auto report = co_await m_deps.integrityCheck();
    if (report && mounted()) {
      kLog.error(*report);
      fail(kSecurityText);
      co_return;
    }
  }
  if (!mounted()) co_return;
  if (!state().webHostShown) update([](ShellState& s) { s.webHostShown = true; });

  auto& status = m_deps.globalState->status();
  // A status still Loading after the wait is no failure by itself: the boot goes on if a
  // configuration is present and fails if there is none.
  if (status.get() == ConfigStatus::Loading) co_await async::waitForChange(&status, kConfigWait);
  if (!mounted()) co_return;

  auto config = currentConfig();
  if (status.get() == ConfigStatus::Error || !config) {
    kLog.error("GlobalState failed or config is null");
    fail(m_deps.globalState->errorText().value_or(N_("Failed to load configuration")));
    co_return;
  }

  const std::vector<SdkBundle> configured = config->sdks;
  const std::vector<SdkBundle> candidates = bootCandidates(configured);
  if (candidates.empty()) {
    kLog.error("No SDKs in config");
    fail(kRestartText);
    co_return;
  }

  // This reference stays valid across the await below because candidates lives in the coroutine
  // frame.
  const SdkBundle& first = candidates.front();
  if (!m_deps.variant->isDevMode()) {
    update([](ShellState& s) { s.phase = ShellPhase::DownloadingSdks; });
    bool available = co_await m_deps.sdkManager->ensure(first);
    if (!mounted()) co_return;
    if (!available) {
      kLog.error("Failed to download SDK: " + first.id);
      fail(m_deps.sdkManager->lastFailureWasDiskFull() ? kDiskFullText : kConnectionText);
      co_return;
    }
  }
  // The launch waits for the first bundle at most; the full list is fetched in the background.
  // Development servers standing in for an empty list are not passed on.
  if (!configured.empty()) async::spawn(m_deps.sdkManager->ensureAll(configured));
  launch(first);
}

async::Task<void> AppShell::retry() {
  auto self = shared_from_this();
  co_await m_deps.globalState->init();
  co_await boot();
}

std::optional<GlobalConfig> AppShell::currentConfig() const { return m_deps.globalState->config().get(); }

std::vector<SdkBundle> AppShell::bootCandidates(const std::vector<SdkBundle>& configured) const {
  if (!configured.empty()) return configured;
  std::vector<SdkBundle> candidates;
  for (const auto& [id, url] : m_deps.variant->devServers()) {
    SdkBundle bundle;
    bundle.id = id;
    bundle.mainFile = "index.html";
    bundle.localPath = "static-sdk-assets/" + id;
    bundle.remoteCdnUrl = url;
    candidates.push_back(std::move(bundle));
  }
  return candidates;
}

void AppShell::launch(const SdkBundle& bundle, std::optional<std::string> query, std::optional<std::string> route) {
  auto url = startUrlFor(bundle, *m_deps.variant, m_deps.bundleUrl, route, query);
  if (!url) {
    kLog.error("No URL for SDK " + bundle.id);
    fail(kRestartText);
    return;
  }
  // Set only once an address is found, so a launch that fails above leaves the previous start URL
  // in place.
  m_startUrl = *url;
  update([](ShellState& s) {
    s.pageLoaded = false;
    s.overlayDismissed = false;
    s.loadStopSeen = false;
    s.phase = ShellPhase::Running;
    ++s.launchCount;
  });
  // webViewDestroyed() clears the pointer but not the flag, so both are tested.
  if (state().webViewReady && m_controller) {
    loadStartUrl(*url);
  } else {
    // One URL is kept: of two launches before the web view is ready, the later one is loaded.
    m_store.quietly().pendingStartUrl = *url;
  }
}

void AppShell::reloadPage() {
  if (m_controller) m_controller->reload();
}

// Needs a non-null m_controller; both callers make sure of it.
void AppShell::loadStartUrl(const std::string& url) {
  m_controller->loadUrl(url);
  m_watchdogs.startLoad([this] {
    if (!state().loadStopSeen && !state().pageLoaded && mounted()) {
      kLog.error("PAGE LOAD TIMED OUT after 60s (dev server down or network unreachable?)");
      fail(kRestartText);
    }
  });
}

async::Task<void> AppShell::webViewCreated(ShellPageHost* host, std::function<void()> registerBridge) {
  auto self = shared_from_this();
  m_controller = host;
  if (m_deps.integrityCheck) {
    auto report = co_await m_deps.integrityCheck();
    if (report) {
      if (mounted()) {
        kLog.error(*report);
        fail(kSecurityText);
      }
      co_return;
    }
  }
  // The view may have gone or been replaced during the check; going on would mark the shell ready
  // for a host that is no longer current.
  if (!mounted() || m_controller != host) co_return;
  update([](ShellState& s) { s.webViewReady = true; });
  if (registerBridge) registerBridge();
  if (state().pendingStartUrl) {
    // Copied first, because state() refers to the very optional that the next line empties.
    std::string url = *state().pendingStartUrl;
    m_store.quietly().pendingStartUrl.reset();
    loadStartUrl(url);
  }
}

void AppShell::webViewDestroyed() {
  m_controller = nullptr;
  m_bridge.reset();
}

void AppShell::loadFinished(const std::string& url) {
  // A blank page is not the launched one; counting it would stop the load watchdog too early.
  if (url == "about:blank") return;
  m_watchdogs.stopLoad();
  // Only the first finished load after a launch gets in here, since launch() resets loadStopSeen;
  // later loads do not start the READY watchdog again.
  if (!state().loadStopSeen && mounted()) {
    update([](ShellState& s) { s.loadStopSeen = true; });
    // READY can arrive before the load ends, and then there is nothing left to wait for.
    if (!state().pageLoaded) {
      m_watchdogs.startReady([this] {
        if (!state().pageLoaded && mounted()) {
          kLog.error("SDK TIMED OUT after 15s — no READY received (check the JS console output above for errors)");
          fail(kRestartText);
        }
      });
    }
  }
}

void AppShell::readyReceived() {
  m_watchdogs.stopAll();
  if (mounted()) update([](ShellState& s) { s.pageLoaded = true; });
}

void AppShell::loadFailed(bool mainFrame, const std::string& description, const std::string& type,
                          const std::string& url) {
  kLog.error(std::string("WebView error ") + (mainFrame ? "[main]" : "[iframe]") + ": " + description + " (" + type +
             ") url=" + url);
  if (!mainFrame || url == "about:blank") return;
  if (mounted()) {
    // Stopped before failing, so that a later expiry cannot report a second failure for the same
    // page.
    m_watchdogs.stopAll();
    fail(kRestartText);
  }
}

void AppShell::consoleMessage(webview::ConsoleLevel level, const std::string& text) {
  const std::string line = "SDK: " + text;
  switch (level) {
    case webview::ConsoleLevel::Warning: kLog.warn(line); break;
    case webview::ConsoleLevel::Error: kLog.error(line); break;
    default: kLog.debug(line); break;
  }
}

void AppShell::navigateRequested(const Json& navigation) {
  // Gives the string under a key, or nothing when the key is missing or null or the request is no
  // object.
  auto text = [&navigation](const char* key) -> std::optional<std::string> {
    if (!navigation.is_object()) return std::nullopt;
    auto it = navigation.find(key);
    if (it == navigation.end() || it->is_null()) return std::nullopt;
    // A value of another type is a malformed request, not an absent one.
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a string or null");
    return it->get<std::string>();
  };
  // Both values are read before anything launches, so a malformed sdkId throws with the state
  // untouched even if the route was good.
  auto route = text("route");
  auto sdkId = text("sdkId");
  if (!route && !sdkId) return;
  auto config = currentConfig();
  if (!config || config->sdks.empty()) return;
  // The first bundle is the fallback: {"route": "/x"} or an unknown sdkId opens "/x" in it, while
  // a matching id picks its own bundle.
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
  // The script tests for the hook first, so a page that does not define it ignores the button.
  m_controller->evaluateJavaScript("if(window.__appNavBackPressed) window.__appNavBackPressed();");
}

void AppShell::overlayDone() {
  if (mounted()) update([](ShellState& s) { s.overlayDismissed = true; });
}

void AppShell::setBackgroundColor(std::optional<std::uint32_t> argb) {
  // An unchanged colour is skipped, because each update runs the listeners.
  if (mounted() && state().backgroundColor != argb) update([&](ShellState& s) { s.backgroundColor = argb; });
}

std::optional<std::string> AppShell::contentOrigin() const {
  if (!m_startUrl) return std::nullopt;
  return webview::originOf(*m_startUrl);
}

}  // namespace lumbra
