// Named JavaScript handlers of one WebKitWebView, reached from every frame of
// its pages through window.AppHost.callHandler(name, ...args), which returns a
// promise (the web process side is webext/app_host.h; calls travel on a
// socket of each page's own, protocol/web_process_messages.h):
//
//   ScriptHandlers handlers(view);
//   handlers.registerHandler("AppBridge", [this](HandlerCall call, Reply reply) {
//     if (callerOrigin(call.frameUri, call.securityOrigin) != originOf(m_contentUrl))
//       return reply.resolve(nullptr);
//     async::spawn(serve(std::move(call.args), std::move(reply)));
//   });
//   handlers.setConsoleListener([](const ConsoleMessage& m) { ... });
//
// Who is calling: decide it from HandlerCall::frameUri, securityOrigin and
// isMainFrame, which come from WebKit's own record of the calling frame,
// never from anything in the arguments, which the page writes.
//
// A call to a name that is not registered (or not for the calling frame, see
// FrameScope) is rejected with "Unknown handler"; a call over the message
// limits is rejected with the limit's text before its arguments are decoded;
// a handler that throws rejects with the exception's text. Handlers may be
// registered and unregistered at any time; the page finds out at call time.
//
// One ScriptHandlers per view (a second one throws std::logic_error). It holds
// the view weakly; dropping either ends the connection between them. Replies
// still held by handlers stay valid after that.
//
// The web context must have been set up (web_context.h) before the view's
// first web process started, or the page has no AppHost.
#pragma once

#include <gio/gunixfdlist.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/gobject/gref.h"
#include "toolkit/webview/handler_call.h"
#include "toolkit/webview/message_limits.h"
#include "toolkit/webview/reply.h"

namespace lumbra::webview {

class ScriptHandlers {
 public:
  using Handler = std::function<void(HandlerCall call, Reply reply)>;
  using ConsoleListener = std::function<void(const ConsoleMessage& message)>;

  explicit ScriptHandlers(WebKitWebView* view, MessageLimits limits = {});
  ~ScriptHandlers();
  ScriptHandlers(const ScriptHandlers&) = delete;
  ScriptHandlers& operator=(const ScriptHandlers&) = delete;

  // Replaces any handler of the same name.
  void registerHandler(std::string name, Handler handler, FrameScope scope = FrameScope::AllFrames);
  void unregisterHandler(std::string_view name);
  bool hasHandler(std::string_view name) const;

  // Receives every console message of the view's pages, from every frame.
  void setConsoleListener(ConsoleListener listener);

  void setLimits(MessageLimits limits);
  const MessageLimits& limits() const { return m_limits; }

  // Serves the calls and console messages of one page on `fd` (one end of a
  // connected stream socket, taken over), as for a page that asked for its
  // socket; what arrives there is as untrusted as the web process.
  void attachChannel(int fd);

  // The view, or null once it has been destroyed.
  WebKitWebView* view() const { return m_view; }
  // The instance attached to `view`, if any.
  static ScriptHandlers* of(WebKitWebView* view);

 private:
  struct Entry {
    Handler handler;
    FrameScope scope;
  };

  static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  void openChannel(WebKitUserMessage* message);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  GUnixFDList* newChannel();
  std::size_t framePayloadLimit() const;
  static void retire(const std::shared_ptr<FrameSocket>& socket);
  void onCall(const std::shared_ptr<FrameSocket>& page, std::uint64_t number, std::string payload);
  void dispatchCall(Reply reply, GVariant* parameters);
  void deliverConsole(GVariant* parameters);

  WebKitWebView* m_view;  // weak pointer, nulled when the view is finalized
  MessageLimits m_limits;
  std::map<std::string, Entry, std::less<>> m_handlers;
  ConsoleListener m_consoleListener;
  gobject::SignalConnection m_messageConnection;
  gobject::SignalConnection m_loadConnection;
  // The sockets of the view's pages' calls (protocol/web_process_messages.h),
  // oldest first, each with whether a frame came on it: the view offers one
  // at each commit, which a page that has its socket closes, and past the cap
  // one that never carried a frame is retired before one a page works on.
  struct Channel {
    std::shared_ptr<FrameSocket> socket;
    bool carried = false;
  };
  static constexpr std::size_t kMaxChannels = 4;
  std::vector<Channel> m_channels;
  void markCarried(const std::shared_ptr<FrameSocket>& socket);
};

}  // namespace lumbra::webview
