// The state everything on screen is drawn from, and the store that holds it:
// a change runs every listener once, in the order they registered, and does
// nothing once the shell has left the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lumbra {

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

class ShellStateStore {
 public:
  using Listener = std::function<void()>;

  const ShellState& get() const { return m_state; }
  // For bookkeeping that screens do not draw from (no listener runs).
  ShellState& quietly() { return m_state; }

  int listen(Listener listener);
  void unlisten(int id);

  // Applies `change` and tells the listeners, while mounted.
  void update(const std::function<void(ShellState&)>& change);
  // The shell left the screen: changes are dropped from now on.
  void unmount() { m_mounted = false; }
  bool mounted() const { return m_mounted; }

 private:
  ShellState m_state;
  bool m_mounted = true;
  std::map<int, Listener> m_listeners;
  int m_nextListener = 1;
};

}  // namespace lumbra
