/*
 * Builds the user's directories from GLib's look-ups, without checking that they exist.
 */
#include "base/platform_dirs.h"

#include <glib.h>

#include "lumbra/build_settings.h"

namespace lumbra {

std::filesystem::path appSupportDir() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(build::kAppId);
}

std::filesystem::path tempDir() { return std::filesystem::path(g_get_tmp_dir()); }

std::filesystem::path downloadsDir() {
  // GLib gives null when no such directory is configured, and a path cannot be made from null.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace lumbra
