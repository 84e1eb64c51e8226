#include "toolkit/webview/script_handlers.h"

#include <stdexcept>

#include "protocol/web_process_messages.h"
#include "toolkit/webview/web_context.h"

namespace lumbra::webview {
namespace {

GQuark attachedQuark() {
  static const GQuark quark = g_quark_from_static_string("lumbra-script-handlers");
  return quark;
}

ConsoleLevel levelFromWire(guint32 value) {
  switch (static_cast<ConsoleLevel>(value)) {
    case ConsoleLevel::Debug:
    case ConsoleLevel::Log:
    case ConsoleLevel::Info:
    case ConsoleLevel::Warning:
    case ConsoleLevel::Error: return static_cast<ConsoleLevel>(value);
  }
  return ConsoleLevel::Log;
}

}  // namespace

ScriptHandlers::ScriptHandlers(WebKitWebView* view, MessageLimits limits) : m_view(view), m_limits(limits) {
  if (of(view)) throw std::logic_error("ScriptHandlers: the web view already has handlers");
  if (!WebContext::isSetUp()) g_warning("ScriptHandlers: WebContext::setUp() has not run; pages will have no AppHost");
  g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  g_object_set_qdata(G_OBJECT(m_view), attachedQuark(), this);
  m_messageConnection = gobject::SignalConnection(
      m_view, g_signal_connect(m_view, "user-message-received", G_CALLBACK(onUserMessage), this));
}

ScriptHandlers::~ScriptHandlers() {
  if (!m_view) return;
  g_object_set_qdata(G_OBJECT(m_view), attachedQuark(), nullptr);
  g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

ScriptHandlers* ScriptHandlers::of(WebKitWebView* view) {
  return static_cast<ScriptHandlers*>(g_object_get_qdata(G_OBJECT(view), attachedQuark()));
}

void ScriptHandlers::registerHandler(std::string name, Handler handler, FrameScope scope) {
  m_handlers.insert_or_assign(std::move(name), Entry{std::move(handler), scope});
}

void ScriptHandlers::unregisterHandler(std::string_view name) {
  if (auto it = m_handlers.find(name); it != m_handlers.end()) m_handlers.erase(it);
}

bool ScriptHandlers::hasHandler(std::string_view name) const { return m_handlers.contains(name); }

void ScriptHandlers::setConsoleListener(ConsoleListener listener) { m_consoleListener = std::move(listener); }

// The one dispatcher of messages from the web process. The web process is
// not trusted: unknown names are refused (WebKit then tells the sender that
// nobody handled the message) and so are parameters of the wrong schema.
gboolean ScriptHandlers::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  const char* name = webkit_user_message_get_name(message);
  auto spec = webext::findMessage(webext::kToUiProcess, name ? name : "");
  if (!spec) {
    g_warning("ScriptHandlers: refusing unknown message \"%s\"", name ? name : "");
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!webext::matchesSchema(parameters, *spec)) {
    g_warning("ScriptHandlers: refusing %s with parameters of the wrong type", name);
    if (spec->name == webext::kHandlerCall.name) Reply::forMessage(message, name).reject("Malformed message");
    return TRUE;
  }
  auto* handlers = static_cast<ScriptHandlers*>(self);
  if (spec->name == webext::kHandlerCall.name)
    handlers->dispatchCall(message, parameters);
  else
    handlers->deliverConsole(parameters);
  return TRUE;
}

void ScriptHandlers::dispatchCall(WebKitUserMessage* message, GVariant* parameters) {
  const char *name = nullptr, *argsJson = nullptr, *frameUri = nullptr, *securityOrigin = nullptr;
  gboolean isMainFrame = FALSE;
  g_variant_get(parameters, "(&s&s&s&sb)", &name, &argsJson, &frameUri, &securityOrigin, &isMainFrame);
  Reply reply = Reply::forMessage(message, name);

  auto it = m_handlers.find(std::string_view(name));
  if (it == m_handlers.end() || (it->second.scope == FrameScope::MainFrameOnly && !isMainFrame))
    return reply.reject(webext::kUnknownHandlerText);
  DecodedArguments decoded = decodeArguments(argsJson, m_limits);
  if (decoded.rejection) return reply.reject(*decoded.rejection);

  // The handler may unregister itself or destroy this object: call a copy,
  // and touch nothing of `this` afterwards.
  Handler handler = it->second.handler;
  auto state = reply.m_state;
  try {
    handler(HandlerCall{std::move(decoded.args), frameUri, securityOrigin, isMainFrame != FALSE}, std::move(reply));
  } catch (const std::exception& e) {
    Reply::rejectIfOpen(state, e.what());
  } catch (...) {
    Reply::rejectIfOpen(state, "Handler failed");
  }
}

void ScriptHandlers::deliverConsole(GVariant* parameters) {
  if (!m_consoleListener) return;
  guint32 level = 0, line = 0;
  const char *text = nullptr, *sourceId = nullptr;
  g_variant_get(parameters, "(u&s&su)", &level, &text, &sourceId, &line);
  ConsoleListener listener = m_consoleListener;
  listener(ConsoleMessage{levelFromWire(level), text, sourceId, line});
}

}  // namespace lumbra::webview
