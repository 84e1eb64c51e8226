#include "webext/extension.h"

#include "protocol/web_process_messages.h"
#include "webext/app_host.h"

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

}  // namespace

Extension::Extension(WebKitWebProcessExtension* extension, ExtensionOptions options) : m_options(std::move(options)) {
  // Both sources live as long as the process, like this object.
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), this);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared), this);
}

void Extension::onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(onConsoleMessage), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
}

void Extension::onWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer self) {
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
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kConsoleMessage.name.data(), parameters), nullptr,
                                       nullptr, nullptr);
}

// The view sends nothing to the page yet (kToWebProcess is empty), so every
// name is refused here; WebKit then answers the sender "not handled".
gboolean Extension::onPageMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = orEmpty(webkit_user_message_get_name(message));
  if (!findMessage(kToWebProcess, name)) g_warning("Lumbra web extension: refusing unknown message \"%s\"", name);
  return FALSE;
}

}  // namespace lumbra::webext
