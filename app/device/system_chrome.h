// The system-interface hints the web application gives: status and
// navigation bar style, which bars show, preferred orientations. A desktop
// window has no such bars and no orientation, so the hints are kept (the
// last of each) and change nothing on screen; the rules that turn a request
// into a hint are real.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

enum class SystemUiMode { EdgeToEdge, Immersive, ImmersiveSticky, LeanBack, Manual };
enum class SystemUiOverlay { Top, Bottom };
enum class DeviceOrientation { PortraitUp, PortraitDown, LandscapeLeft, LandscapeRight };
enum class Brightness { Light, Dark };

// Both styles have an opaque black navigation bar with light icons.
struct OverlayStyle {
  Brightness statusBarBrightness = Brightness::Dark;
  Brightness statusBarIconBrightness = Brightness::Light;
  bool operator==(const OverlayStyle&) const = default;
};

class SystemChrome {
 public:
  void setOverlayStyle(OverlayStyle style) { m_style = style; }
  void setMode(SystemUiMode mode) { m_mode = mode; }
  void setEnabledOverlays(std::vector<SystemUiOverlay> overlays);
  void setPreferredOrientations(std::vector<DeviceOrientation> orientations) {
    m_orientations = std::move(orientations);
  }

  const std::optional<OverlayStyle>& overlayStyle() const { return m_style; }
  const std::optional<SystemUiMode>& mode() const { return m_mode; }
  const std::vector<SystemUiOverlay>& overlays() const { return m_overlays; }
  const std::vector<DeviceOrientation>& preferredOrientations() const { return m_orientations; }

 private:
  std::optional<OverlayStyle> m_style;
  std::optional<SystemUiMode> m_mode;
  std::vector<SystemUiOverlay> m_overlays;
  std::vector<DeviceOrientation> m_orientations;
};

// "#RRGGBB" or "AARRGGBB" (blanks around and the first "#" removed) as ARGB;
// a 6-digit value is opaque. Anything else gives no colour.
std::optional<std::uint32_t> parseArgbColour(std::string_view text);

// "dark" status bar text asks for dark icons on a light bar; anything else
// for light icons on a dark bar.
OverlayStyle overlayStyleFor(std::string_view brightness);
// Unknown names select edge-to-edge.
SystemUiMode systemUiModeFor(std::string_view name);
// "top" and "bottom"; other entries are ignored.
std::vector<SystemUiOverlay> overlaysFor(const std::vector<std::string>& names);
// The four known names, in order; other entries are ignored.
std::vector<DeviceOrientation> orientationsFor(const std::vector<std::string>& names);

// A list as the log shows it: "[a, b]".
std::string listText(const std::vector<std::string>& items);

}  // namespace lumbra
