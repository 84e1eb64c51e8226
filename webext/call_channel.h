// A page's handler calls to the UI process, over the socket the UI process
// hands out to the page (protocol/web_process_messages.h). It is asked for
// when the page is made and when its main frame shows a new document, and
// again by a call that finds none; the UI process also offers one whenever
// the view commits a load.
// Calls made while the socket is being asked for wait, in order; when the
// UI process has no handlers for the view, they are rejected as unknown
// handlers, and when the socket closes, every call still waiting is
// rejected. The next call asks again.
#pragma once

#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/frame_socket.h"
#include "protocol/web_process_messages.h"

namespace lumbra::webext {

// A page-side promise waiting for its answer.
class PendingCall {
 public:
  PendingCall(JSCValue* resolve, JSCValue* reject);
  ~PendingCall();
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void resolve(const char* json) { call(m_resolve, json); }
  void reject(std::string_view text);

 private:
  static void call(JSCValue* function, const char* text);
  JSCValue* m_resolve;
  JSCValue* m_reject;
};

class CallChannel {
 public:
  // The page's channel, made on first use; it lives as long as the page.
  static CallChannel& of(WebKitWebPage* page);

  // Asks for the socket now, unless it is there or asked for: the page's
  // first call then need not wait for it. With `again`, asks even if an
  // earlier request is still unanswered (WebKit may hold that one back).
  void open(bool again = false);
  // Takes the socket of a kHandlerChannelOffer from the UI process.
  void offered(WebKitUserMessage* offer);

  // Sends one call (a kHandlerCall value, floating; consumed) and settles
  // `pending` with its answer.
  void call(GVariant* parameters, std::unique_ptr<PendingCall> pending);

  // Sends one console message (a kConsoleMessage value, floating; consumed),
  // in order with the calls. Dropped when the view has no handlers.
  void post(GVariant* console);

  CallChannel(const CallChannel&) = delete;
  CallChannel& operator=(const CallChannel&) = delete;
  ~CallChannel();

 private:
  struct Waiting {
    std::string payload;
    std::unique_ptr<PendingCall> pending;  // null for a console message
  };

  explicit CallChannel(WebKitWebPage* page) : m_page(page) {}
  static void onChannelReply(GObject* source, GAsyncResult* result, gpointer ask);
  static int socketIn(WebKitUserMessage* message, const MessageSpec& spec);
  // The socket, unless the page has one already.
  void take(int fd);
  void opened(int fd);
  void send(std::string payload, std::unique_ptr<PendingCall> pending);
  void enqueue(std::string payload, std::unique_ptr<PendingCall> pending);
  void answer(std::uint64_t number, std::string payload);
  // Rejects every call sent or waiting, and forgets the socket.
  void fail(std::string_view text);

  WebKitWebPage* m_page;  // owns this object
  bool m_asking = false;
  guint m_lastAsk = 0;  // the number of the newest request
  std::unique_ptr<FrameSocket> m_socket;
  std::deque<Waiting> m_waiting;
  std::map<std::uint64_t, std::unique_ptr<PendingCall>> m_sent;
  std::uint64_t m_nextNumber = 1;
};

}  // namespace lumbra::webext
