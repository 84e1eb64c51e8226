#include "toolkit/webview/script_handlers.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/frame_socket.h"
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
  m_loadConnection =
      gobject::SignalConnection(m_view, g_signal_connect(m_view, "load-changed", G_CALLBACK(onLoadChanged), this));
}

ScriptHandlers::~ScriptHandlers() {
  for (const auto& channel : m_channels) retire(channel.socket);
  m_channels.clear();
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

void ScriptHandlers::setLimits(MessageLimits limits) {
  m_limits = limits;
  for (const auto& channel : m_channels) channel.socket->setMaxPayload(framePayloadLimit());
}

// Bytes a call's frame may have. Calls a little over the JSON limit are read
// whole and rejected with their exact size (decodeArguments); beyond this,
// frames are skipped unread.
std::size_t ScriptHandlers::framePayloadLimit() const { return 4 * m_limits.maxJsonBytes + (1 << 20); }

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
    return FALSE;
  }
  // Handler.Channel, the only message there is.
  static_cast<ScriptHandlers*>(self)->openChannel(message);
  return TRUE;
}

// A page of the view asked for its calls' socket. Each page has its own
// (during a navigation the old page and the new one may both be live, in two
// web processes); a socket goes when its page does. A few at most: past
// that, the oldest is retired.
void ScriptHandlers::openChannel(WebKitUserMessage* message) {
  if (GUnixFDList* fds = newChannel()) {
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(
                                                webext::kHandlerChannelResponse.name.data(),
                                                g_variant_new(webext::kHandlerChannelResponse.type.data(), 0), fds));
    g_object_unref(fds);
  }
  // Else unanswered: WebKit tells the page that the request failed.
}

void ScriptHandlers::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  GUnixFDList* fds = static_cast<ScriptHandlers*>(self)->newChannel();
  if (!fds) return;
  webkit_web_view_send_message_to_page(
      view,
      webkit_user_message_new_with_fd_list(webext::kHandlerChannelOffer.name.data(),
                                           g_variant_new(webext::kHandlerChannelOffer.type.data(), 0), fds),
      nullptr, nullptr, nullptr);
  g_object_unref(fds);
}

// A socket pair: this end served, the page's end as the only entry of the
// list to send; null when the system has no socket to give.
GUnixFDList* ScriptHandlers::newChannel() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    g_warning("ScriptHandlers: no socket for the page's calls: %s", g_strerror(errno));
    return nullptr;
  }
  attachChannel(ends[0]);
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, ends[1], nullptr);
  close(ends[1]);
  return fds;
}

void ScriptHandlers::attachChannel(int fd) {
  if (m_channels.size() >= kMaxChannels) {
    auto idle = std::find_if(m_channels.begin(), m_channels.end(), [](const Channel& c) { return !c.carried; });
    auto oldest = idle != m_channels.end() ? idle : m_channels.begin();
    retire(oldest->socket);
    m_channels.erase(oldest);
  }
  auto socket = std::make_shared<FrameSocket>(fd, FrameSocket::Callbacks{});
  const std::weak_ptr<FrameSocket> weak = socket;
  FrameSocket::Callbacks callbacks;
  callbacks.maxPayload = framePayloadLimit();
  callbacks.onFrame = [this, weak](std::uint64_t number, std::string payload) {
    if (auto page = weak.lock()) {
      markCarried(page);
      onCall(page, number, std::move(payload));
    }
  };
  callbacks.onOversized = [this, weak](std::uint64_t number, std::uint64_t bytes) {
    markCarried(weak.lock());
    Reply::forCall(weak.lock(), number, "")
        .reject("Message too large: " + std::to_string(bytes) + " bytes (limit " +
                std::to_string(m_limits.maxJsonBytes) + ")");
  };
  callbacks.onClosed = [this, weak] {
    std::erase_if(m_channels, [&](const Channel& channel) { return channel.socket == weak.lock(); });
  };
  socket->setCallbacks(std::move(callbacks));
  m_channels.push_back(Channel{std::move(socket)});
}

void ScriptHandlers::markCarried(const std::shared_ptr<FrameSocket>& socket) {
  for (Channel& channel : m_channels)
    if (channel.socket == socket) channel.carried = true;
}

// A socket whose handlers are gone stays open while replies to it are held;
// calls that still arrive on it are answered as calls to unknown names.
void ScriptHandlers::retire(const std::shared_ptr<FrameSocket>& socket) {
  auto refuse = [weak = std::weak_ptr<FrameSocket>(socket)](std::uint64_t number) {
    if (number != webext::kConsoleFrameNumber)
      Reply::forCall(weak.lock(), number, "").reject(webext::kUnknownHandlerText);
  };
  FrameSocket::Callbacks orphan;
  orphan.onFrame = [refuse](std::uint64_t number, std::string) { refuse(number); };
  orphan.onOversized = [refuse](std::uint64_t number, std::uint64_t) { refuse(number); };
  socket->setCallbacks(std::move(orphan));
}

void ScriptHandlers::onCall(const std::shared_ptr<FrameSocket>& page, std::uint64_t number, std::string payload) {
  if (number == webext::kConsoleFrameNumber) {
    GVariant* console = webext::parametersFromPayload(std::move(payload), webext::kConsoleMessage);
    if (!console) {
      g_warning("ScriptHandlers: refusing a console message that is not a %s", webext::kConsoleMessage.type.data());
      return;
    }
    deliverConsole(console);
    g_variant_unref(console);
    return;
  }
  GVariant* parameters = webext::parametersFromPayload(std::move(payload), webext::kHandlerCall);
  if (!parameters) {
    g_warning("ScriptHandlers: refusing a call that is not a %s", webext::kHandlerCall.type.data());
    Reply::forCall(page, number, "").reject(webext::kMalformedMessageText);
    return;
  }
  const char* name = nullptr;
  g_variant_get_child(parameters, 0, "&s", &name);
  // Keeps the parameters' strings alive through the handler, whatever it destroys.
  dispatchCall(Reply::forCall(page, number, name), parameters);
  g_variant_unref(parameters);
}

void ScriptHandlers::dispatchCall(Reply reply, GVariant* parameters) {
  const char *name = nullptr, *argsJson = nullptr, *frameUri = nullptr, *securityOrigin = nullptr;
  gboolean isMainFrame = FALSE;
  g_variant_get(parameters, "(&s&s&s&sb)", &name, &argsJson, &frameUri, &securityOrigin, &isMainFrame);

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
