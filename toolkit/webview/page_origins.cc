/*
 * Asks the page in a view's web process for its origins and turns the reply into PageOrigins, or
 * into nothing when the reply is missing or malformed; the callback travels as WebKit's user data.
 */
#include "toolkit/webview/page_origins.h"

#include <memory>

#include "protocol/web_process_messages.h"

namespace lumbra::webview {

namespace {

using Done = std::function<void(std::optional<PageOrigins>)>;

// Takes over the callback that queryPageOrigins allocated, so every return frees it.
void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!reply || webkit_user_message_get_name(reply) != webext::kPageOriginsResponse.name ||
      !webext::matchesSchema(webkit_user_message_get_parameters(reply), webext::kPageOriginsResponse))
    return (*done)(std::nullopt);
  // "&s" borrows the string from the reply, which is released on return; PageOrigins copies it
  // before that.
  const char* origin = nullptr;
  gboolean shared = FALSE;
  g_variant_get(webkit_user_message_get_parameters(reply), "(&sb)", &origin, &shared);
  (*done)(PageOrigins{origin, shared != FALSE});
}

}  // namespace

void queryPageOrigins(WebKitWebView* view, std::function<void(std::optional<PageOrigins>)> done) {
  WebKitUserMessage* message =
      webkit_user_message_new(webext::kPageOrigins.name.data(), g_variant_new(webext::kPageOrigins.type.data()));
  webkit_web_view_send_message_to_page(view, message, nullptr, onReply, new Done(std::move(done)));
}

}  // namespace lumbra::webview
