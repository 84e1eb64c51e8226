// The shell component: the state everything on screen is drawn from, the boot
// that takes the shell from a known configuration to a visible web
// application, the launch of a bundle, and the rules by which the shell web
// page's events (load finished, READY, load errors, NAVIGATE, CLOSE, back)
// change that state. WebKit stays outside: the page reaches the web view
// through ShellPageHost, so all of this runs in tests without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/store/global_config.h"
#include "base/json.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"
#include "toolkit/webview/handler_call.h"

namespace lumbra {

class BridgeHandler;
class GlobalStateService;
class SdkManager;
class AppVariant;

enum class ShellPhase { LoadingConfig, DownloadingSdks, Running, Error };

struct ShellState {
  ShellPhase phase = ShellPhase::LoadingConfig;
  std::optional<std::string> errorMessage;
  bool webViewReady = false;
  std::optional<std::string> pendingStartUrl;
  bool pageLoaded = false;
  bool overlayDismissed = false;
  bool loadStopSeen = false;
  bool booting = false;
  bool webHostShown = false;
  std::optional<std::uint32_t> backgroundColor;  // ARGB
  // Bumped by every launch, so screens can tell a relaunch from a rebuild.
  int launchCount = 0;
};

// Texts the error screen shows.
inline constexpr const char* kRestartText =
    "The app could not be loaded.\n\nPlease restart the app. If the issue persists, contact support.";
inline constexpr const char* kConnectionText =
    "The app could not be loaded.\n\nPlease check your internet connection and try again. If the issue persists, "
    "contact support.";
inline constexpr const char* kSecurityText =
    "This copy of the app did not pass its security check and cannot start.\n\nPlease reinstall it from the official "
    "source.";

// The web view as the shell drives it.
class ShellPageHost {
 public:
  virtual ~ShellPageHost() = default;
  virtual void loadUrl(const std::string& url) = 0;
  virtual void reload() = 0;
  virtual void evaluateJavaScript(const std::string& script) = 0;
};

// The page console's levels, as the web view reports them.
using ConsoleLevel = webview::ConsoleLevel;

// Who the boot talks to; tests substitute their own instances.
struct AppShellDeps {
  GlobalStateService* globalState = nullptr;
  SdkManager* sdkManager = nullptr;
  AppVariant* variant = nullptr;
  // The local server's URL of a bundle file, absent while it has no port.
  std::function<std::optional<std::string>(const std::string& dirName, const std::string& file)> bundleUrl;
  // An anti-tamper check of the web view; a report means it failed.
  std::function<async::Task<std::optional<std::string>>()> integrityCheck;

  static AppShellDeps production();
};

class AppShell : public std::enable_shared_from_this<AppShell> {
 public:
  static std::shared_ptr<AppShell> create(AppShellDeps deps = AppShellDeps::production());
  ~AppShell();

  // The mounted shell component of the process, if any (set by initialise,
  // cleared by dispose); bridge actions that change the shell reach it here.
  static std::shared_ptr<AppShell> current();

  // Component initialisation: the app-link callback, then the boot.
  void initialise();
  // After the first rendered frame.
  void firstFrameRendered();
  // The component leaves the screen: nothing changes state afterwards.
  void dispose();
  bool mounted() const { return m_mounted; }

  const ShellState& state() const { return m_state; }
  using Listener = std::function<void()>;
  int listen(Listener listener);
  void unlisten(int id);

  async::Task<void> boot();
  // Re-initialises the configuration, then boots again.
  async::Task<void> retry();
  void launch(const SdkBundle& bundle, std::optional<std::string> query = {}, std::optional<std::string> route = {});
  // Reloads the shell web view's page (nothing while there is no web view).
  void reloadPage();
  // The configuration the shell currently runs on, if any.
  std::optional<GlobalConfig> currentConfig() const;

  // The shell web page's side.
  // The web view exists: checks it, marks it ready, lets the page register
  // the bridge, then loads a start URL computed before.
  async::Task<void> webViewCreated(ShellPageHost* host, std::function<void()> registerBridge);
  // The web view is gone (for example when the error screen replaced it).
  void webViewDestroyed();
  void loadFinished(const std::string& url);
  void readyReceived();
  void loadFailed(bool mainFrame, const std::string& description, const std::string& type, const std::string& url);
  void consoleMessage(ConsoleLevel level, const std::string& text);
  void navigateRequested(const Json& navigation);
  void closeRequested(const std::optional<std::string>& reason);
  void sdkErrorReported(const std::string& text);
  void backPressed();
  // The overlay finished its exit.
  void overlayDone();
  void setBackgroundColor(std::optional<std::uint32_t> argb);

  // Origin of the URL the shell loaded for the current bundle.
  std::optional<std::string> contentOrigin() const;
  const std::optional<std::string>& startUrl() const { return m_startUrl; }

  void setBridgeHandler(std::shared_ptr<BridgeHandler> handler) { m_bridge = std::move(handler); }
  const std::shared_ptr<BridgeHandler>& bridgeHandler() const { return m_bridge; }

 private:
  explicit AppShell(AppShellDeps deps);
  void update(const std::function<void(ShellState&)>& change);
  void fail(const std::string& message);
  void startPageLoadWatchdog();
  void cancelWatchdogs();

  AppShellDeps m_deps;
  ShellState m_state;
  bool m_mounted = true;
  ShellPageHost* m_controller = nullptr;
  std::shared_ptr<BridgeHandler> m_bridge;
  std::optional<std::string> m_startUrl;
  async::Timer m_pageLoadTimer;
  async::Timer m_readyTimer;  // the page's READY watchdog
  std::map<int, Listener> m_listeners;
  int m_nextListener = 1;
};

}  // namespace lumbra
