// The main window's size and maximised state, kept from one start to the next
// in GSettings under the application id (the schema the package installs).
//
// A missing schema is not fatal: g_settings_new() would abort the program, so
// the schema is looked up first, and without it the window opens as on a
// first start and nothing is kept.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "toolkit/gobject/gref.h"

namespace lumbra::runner {

struct WindowGeometry {
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 800;
  // The size the window has when it is not maximised.
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  // A first start opens maximised.
  bool maximized = true;
};

class WindowStateStore {
 public:
  static constexpr const char* kWidthKey = "window-width";
  static constexpr const char* kHeightKey = "window-height";
  static constexpr const char* kMaximizedKey = "window-maximized";
  // Sizes outside this range are taken for damage and replaced by the default.
  static constexpr int kMinimumSize = 360;
  static constexpr int kMaximumSize = 16384;

  // `schemaDir` holds a compiled schema (the build tree's); empty: the
  // system's schema directories.
  WindowStateStore(const std::string& schemaId, const std::filesystem::path& schemaDir);
  ~WindowStateStore();
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  bool available() const { return static_cast<bool>(m_settings); }
  WindowGeometry load() const;
  void save(const WindowGeometry& geometry);

 private:
  gobject::GRef<GSettings> m_settings;
};

}  // namespace lumbra::runner
