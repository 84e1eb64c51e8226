/*
 * Opens a URL with the desktop's default handler for it and turns GIO's callback into an awaited
 * bool: the coroutine suspends on a completer that the callback resolves with the launch result.
 */
#include "app/bridge/url_launcher.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "toolkit/async/completer.h"

namespace lumbra {

namespace {

class SystemUrlLauncher : public UrlLauncher {
 public:
  async::Task<bool> openExternally(std::string url) override {
    async::Completer<bool> done;
    GAppLaunchContext* context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default())
      context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    // The heap copy of the completer travels through GIO as user data and is owned by the
    // callback, which frees it.
    g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, &SystemUrlLauncher::launched,
                                            new async::Completer<bool>(done));
    // GIO holds its own reference to the context while the launch is pending.
    if (context) g_object_unref(context);
    co_return co_await done.wait();
  }

 private:
  static void launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<async::Completer<bool>> done(static_cast<async::Completer<bool>*>(data));
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
    g_clear_error(&error);
    done->resolve(ok);
  }
};

}  // namespace

UrlLauncher& UrlLauncher::system() {
  static SystemUrlLauncher launcher;
  return launcher;
}

}  // namespace lumbra
