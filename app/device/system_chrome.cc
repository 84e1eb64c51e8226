/*
 * Turns the texts of system-interface requests into typed values and stores the overlay list.
 * Unknown input is not an error here: a colour gives no value, a mode or style falls back to a
 * default, and the list readers skip the entry.
 */
#include "app/device/system_chrome.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/hex.h"

namespace lumbra {

// Naming the bars implies manual mode, so the mode is replaced too. A later setMode leaves the
// list as it is.
void SystemChrome::setEnabledOverlays(std::vector<SystemUiOverlay> overlays) {
  m_mode = SystemUiMode::Manual;
  m_overlays = std::move(overlays);
}

std::optional<std::uint32_t> parseArgbColour(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlanks);
  // Empty or all blanks: substr would throw if it were given npos as its start.
  if (first == std::string_view::npos) return std::nullopt;
  std::string hex(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
  // With the next step, "#FF8800" becomes "FF8800" and then "FFFF8800".
  if (auto hash = hex.find('#'); hash != std::string::npos) hex.erase(hash, 1);
  if (hex.size() == 6) hex = "FF" + hex;
  if (hex.size() != 8) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = hexDecode(hex);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  // The first byte ends up highest: FF, 12, 34, 56 gives 0xFF123456. Eight digits make four bytes,
  // so nothing is shifted out.
  for (std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

OverlayStyle overlayStyleFor(std::string_view brightness) {
  if (brightness == "dark") return OverlayStyle{Brightness::Light, Brightness::Dark};
  return OverlayStyle{Brightness::Dark, Brightness::Light};
}

SystemUiMode systemUiModeFor(std::string_view name) {
  if (name == "immersive") return SystemUiMode::Immersive;
  if (name == "immersiveSticky") return SystemUiMode::ImmersiveSticky;
  if (name == "leanBack") return SystemUiMode::LeanBack;
  if (name == "manual") return SystemUiMode::Manual;
  return SystemUiMode::EdgeToEdge;
}

// Order and repeats are kept, so "top" given twice yields Top twice.
std::vector<SystemUiOverlay> overlaysFor(const std::vector<std::string>& names) {
  std::vector<SystemUiOverlay> out;
  for (const auto& n : names) {
    if (n == "top") out.push_back(SystemUiOverlay::Top);
    if (n == "bottom") out.push_back(SystemUiOverlay::Bottom);
  }
  return out;
}

std::vector<DeviceOrientation> orientationsFor(const std::vector<std::string>& names) {
  std::vector<DeviceOrientation> out;
  for (const auto& n : names) {
    if (n == "portraitUp") out.push_back(DeviceOrientation::PortraitUp);
    if (n == "portraitDown") out.push_back(DeviceOrientation::PortraitDown);
    if (n == "landscapeLeft") out.push_back(DeviceOrientation::LandscapeLeft);
    if (n == "landscapeRight") out.push_back(DeviceOrientation::LandscapeRight);
  }
  return out;
}

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

}  // namespace lumbra
