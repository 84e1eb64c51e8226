/*
 * Maps five directory queries to GLib's look-ups and answers with a path string. The support and
 * cache directories get the application id appended, so they belong to this program; documents,
 * downloads and temporary files use the shared directories as they are. Nothing here creates a
 * directory or checks that it exists.
 */
#include "runner/directories_plugin.h"

#include <glib.h>

#include <filesystem>

#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::directories;
namespace fs = std::filesystem;

namespace {

// GLib gives null when the user's configuration names no such folder; the fallback is then joined
// to the home directory, as in /home/user/Downloads.
std::string specialDir(GUserDirectory which, const char* fallbackName) {
  if (const char* dir = g_get_user_special_dir(which)) return dir;
  return (fs::path(g_get_home_dir()) / fallbackName).string();
}

}  // namespace

DirectoriesPlugin::DirectoriesPlugin(channels::BinaryMessenger& messenger)
    : ChannelPlugin(messenger, names::kChannel) {}

void DirectoriesPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  const std::string appId(build::kAppId);
  const auto& m = call.method;
  if (m == names::kGetApplicationSupportDirectory) {
    // With XDG_DATA_HOME unset this is ~/.local/share/<application id>.
    return responder.success((fs::path(g_get_user_data_dir()) / appId).string());
  }
  if (m == names::kGetApplicationCacheDirectory) {
    return responder.success((fs::path(g_get_user_cache_dir()) / appId).string());
  }
  if (m == names::kGetApplicationDocumentsDirectory) {
    return responder.success(specialDir(G_USER_DIRECTORY_DOCUMENTS, "Documents"));
  }
  if (m == names::kGetDownloadsDirectory) {
    return responder.success(specialDir(G_USER_DIRECTORY_DOWNLOAD, "Downloads"));
  }
  if (m == names::kGetTemporaryDirectory) return responder.success(std::string(g_get_tmp_dir()));
  responder.notImplemented();
}

}  // namespace lumbra::runner
