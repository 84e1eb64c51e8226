#include "webext/extension.h"

#include "protocol/web_process_messages.h"
#include "webext/app_host.h"
#include "webext/call_channel.h"
#include "webext/origin_world.h"

namespace lumbra::webext {
namespace {

ConsoleLevel wireLevel(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG: return ConsoleLevel::Debug;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_LOG: return ConsoleLevel::Log;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_INFO: return ConsoleLevel::Info;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING: return ConsoleLevel::Warning;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR: return ConsoleLevel::Error;
  }
  return ConsoleLevel::Log;
}

const char* orEmpty(const char* text) { return text ? text : ""; }

// The page's main frame as last seen getting a window object, held weakly on
// the page (WebKit no longer hands the main frame out by itself).
GQuark mainFrameQuark() {
  static const GQuark quark = g_quark_from_static_string("lumbra-main-frame");
  return quark;
}

void freeWeakRef(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

void rememberMainFrame(WebKitWebPage* page, WebKitFrame* frame) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, frame);
  g_object_set_qdata_full(G_OBJECT(page), mainFrameQuark(), ref, freeWeakRef);
}

// A new reference, or null.
WebKitFrame* mainFrameOf(WebKitWebPage* page) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_qdata(G_OBJECT(page), mainFrameQuark()));
  return ref ? static_cast<WebKitFrame*>(g_weak_ref_get(ref)) : nullptr;
}

}  // namespace

Extension::Extension(WebKitWebProcessExtension* extension, ExtensionOptions options) : m_options(std::move(options)) {
  // Both sources live as long as the process, like this object.
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), this);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared), this);
}

void Extension::onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(onConsoleMessage), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
  CallChannel::of(page).open();
}

void Extension::onWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer self) {
  if (webkit_frame_is_main_frame(frame)) {
    rememberMainFrame(page, frame);
    // A view made before its handlers refused the page's first request, and
    // WebKit may hold back the request of a page that has just taken over
    // the view: each document asks anew.
    CallChannel::of(page).open(true);
  }
  AppHost::install(static_cast<Extension*>(self)->m_options, page, frame);
}

void Extension::onConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  g_autofree char* validText = g_utf8_make_valid(orEmpty(text), -1);
  g_autofree char* validSource = g_utf8_make_valid(orEmpty(source), -1);
  GVariant* parameters = g_variant_new(kConsoleMessage.type.data(),
                                       static_cast<guint32>(wireLevel(webkit_console_message_get_level(message))),
                                       validText, validSource, webkit_console_message_get_line(message));
  CallChannel::of(page).post(parameters);
}

// Names and schemas outside kToWebProcess are refused; WebKit then answers
// the sender "not handled".
gboolean Extension::onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = orEmpty(webkit_user_message_get_name(message));
  auto spec = findMessage(kToWebProcess, name);
  if (!spec || !matchesSchema(webkit_user_message_get_parameters(message), *spec)) {
    g_warning("Lumbra web extension: refusing unknown message \"%s\"", name);
    return FALSE;
  }
  if (spec->name == kHandlerChannelOffer.name) {
    CallChannel::of(page).offered(message);
    return TRUE;
  }
  // Page.Origins.
  g_autoptr(WebKitFrame) main = mainFrameOf(page);
  const std::string origin = main ? OriginWorld::securityOriginOf(main) : "null";
  const bool shared = main && OriginWorld::descendantsShare(main, origin);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kPageOriginsResponse.name.data(),
                                       g_variant_new(kPageOriginsResponse.type.data(), origin.c_str(), shared)));
  return TRUE;
}

}  // namespace lumbra::webext
