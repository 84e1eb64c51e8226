// The shell component: the boot that takes the shell from a known
// configuration to a visible web application, the launch of a bundle, and the
// rules by which the shell web page's events (load finished, READY, load
// errors, NAVIGATE, CLOSE, back) change the shell state (shell_state.h).
// WebKit stays outside: the page reaches the web view through ShellPageHost,
// so all of this runs in tests without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/page_watchdogs.h"
#include "app/shell/shell_state.h"
#include "app/shell/shell_texts.h"
#include "app/shell/start_url.h"
#include "app/store/global_config.h"
#include "base/json.h"
#include "toolkit/async/task.h"
#include "toolkit/webview/handler_call.h"

namespace lumbra {

class AppLinkService;
class AppVariant;
class BridgeHandler;
class GlobalStateService;
class SdkManager;

// The web view as the shell drives it.
class ShellPageHost {
 public:
  virtual ~ShellPageHost() = default;
  virtual void loadUrl(const std::string& url) = 0;
  virtual void reload() = 0;
  virtual void evaluateJavaScript(const std::string& script) = 0;
};

// Who the boot talks to, handed in by the composition root; tests
// substitute their own instances.
struct AppShellDeps {
  GlobalStateService* globalState = nullptr;
  SdkManager* sdkManager = nullptr;
  AppVariant* variant = nullptr;
  // Application links reach the page through the shell's bridge.
  AppLinkService* links = nullptr;
  // The local server's URL of a bundle file, absent while it has no port.
  BundleUrl bundleUrl;
  // An anti-tamper check of the web view; a report means it failed.
  std::function<async::Task<std::optional<std::string>>()> integrityCheck;
  // Writes the log out (started, not awaited, when the shell leaves the screen).
  std::function<async::Task<void>()> flushLog;
};

class AppShell : public std::enable_shared_from_this<AppShell> {
 public:
  static std::shared_ptr<AppShell> create(AppShellDeps deps);
  ~AppShell();

  // Component initialisation: the app-link callback, then the boot.
  void initialise();
  // After the first rendered frame.
  void firstFrameRendered();
  // The component leaves the screen: nothing changes state afterwards.
  void dispose();
  bool mounted() const { return m_store.mounted(); }

  const ShellState& state() const { return m_store.get(); }
  using Listener = ShellStateStore::Listener;
  int listen(Listener listener) { return m_store.listen(std::move(listener)); }
  void unlisten(int id) { m_store.unlisten(id); }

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
  void consoleMessage(webview::ConsoleLevel level, const std::string& text);
  // NAVIGATE: "route" and "sdkId", each a string or null; another type
  // throws std::invalid_argument and launches nothing.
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
  void update(const std::function<void(ShellState&)>& change) { m_store.update(change); }
  void fail(const std::string& message);
  void loadStartUrl(const std::string& url);
  // The configured bundles; the development servers stand in for an empty list.
  std::vector<SdkBundle> bootCandidates(const std::vector<SdkBundle>& configured) const;

  AppShellDeps m_deps;
  ShellStateStore m_store;
  ShellPageHost* m_controller = nullptr;
  std::shared_ptr<BridgeHandler> m_bridge;
  std::optional<std::string> m_startUrl;
  PageWatchdogs m_watchdogs;
};

}  // namespace lumbra
