/*
 * Opens URLs in their default application and tells whether one exists for a scheme. Both calls
 * pass the same checks before the UrlOpener is asked. The handler query is answered at once; a
 * launch is answered later, when GIO's completion callback runs the stored done function and that
 * calls the responder.
 */
#include "runner/url_launcher_plugin.h"

#include <gtk/gtk.h>

#include <optional>

#include "protocol/channel_names.h"
#include "runner/channel_args.h"

namespace lumbra::runner {

namespace names = channels::names::url_launcher;

namespace {

// The scheme of an absolute URI, lower-cased; nullopt when `url` is none.
std::optional<std::string> schemeOf(const std::string& url) {
  // g_uri_parse_scheme looks no further than the scheme, so the whole text is validated first.
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return std::nullopt;
  std::string out(scheme);
  g_free(scheme);
  // Schemes are case-insensitive; lowering them makes "FILE:" match the "file" comparison in
  // handle().
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

struct LaunchRequest {
  std::function<void(bool)> done;
};

// Takes back ownership of the LaunchRequest allocated in launch, so it is freed once done has run.
// The error's text is dropped: the caller learns only true or false.
void launchFinished(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchRequest> request(static_cast<LaunchRequest*>(data));
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
  g_clear_error(&error);
  request->done(ok);
}

}  // namespace

UrlOpener UrlOpener::system() {
  UrlOpener opener;
  opener.launch = [](const std::string& uri, std::function<void(bool)> done) {
    GAppLaunchContext* context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default()) {
      context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, &launchFinished,
                                            new LaunchRequest{std::move(done)});
    // The asynchronous launch holds its own reference for as long as it needs the context.
    if (context) g_object_unref(context);
  };
  opener.hasHandler = [](const std::string& scheme) {
    GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!info) return false;
    g_object_unref(info);
    return true;
  };
  return opener;
}

UrlLauncherPlugin::UrlLauncherPlugin(channels::BinaryMessenger& messenger, UrlOpener opener)
    : ChannelPlugin(messenger, names::kChannel), m_opener(std::move(opener)) {}

void UrlLauncherPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method != names::kLaunch && call.method != names::kCanLaunch) {
    return responder.notImplemented();
  }
  std::string url = argText(call.arguments, "url").value_or("");
  std::optional<std::string> scheme = schemeOf(url);
  if (!scheme) return responder.error(std::string(names::kErrorInvalidUrl), "Not an absolute URI: " + url);
  // A page-supplied text must not open local files (documents, scripts,
  // .desktop launchers) in whatever handles them.
  if (*scheme == "file") return responder.success(false);
  if (call.method == names::kCanLaunch) return responder.success(m_opener.hasHandler(*scheme));
  // The responder is captured by copy because the answer can come after handle() has returned.
  m_opener.launch(url, [responder](bool ok) { responder.success(ok); });
}

}  // namespace lumbra::runner
