#include "webext/call_channel.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <limits>
#include <utility>
#include <vector>

#include "protocol/web_process_messages.h"

namespace lumbra::webext {
namespace {

constexpr const char kMalformedReplyText[] = "Malformed reply";
constexpr const char kClosedText[] = "The application closed the connection";
constexpr const char kTooLargeText[] = "Message too large to send";

GQuark channelQuark() {
  static const GQuark quark = g_quark_from_static_string("lumbra-call-channel");
  return quark;
}

}  // namespace

PendingCall::PendingCall(JSCValue* resolve, JSCValue* reject)
    : m_resolve(JSC_VALUE(g_object_ref(resolve))), m_reject(JSC_VALUE(g_object_ref(reject))) {}

PendingCall::~PendingCall() {
  g_object_unref(m_resolve);
  g_object_unref(m_reject);
}

void PendingCall::reject(std::string_view text) { call(m_reject, std::string(text).c_str()); }

void PendingCall::call(JSCValue* function, const char* text) {
  // The settling function's own result is of no use; only released.
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE);
  g_clear_object(&result);
  jsc_context_clear_exception(jsc_value_get_context(function));
}

CallChannel& CallChannel::of(WebKitWebPage* page) {
  if (auto* channel = static_cast<CallChannel*>(g_object_get_qdata(G_OBJECT(page), channelQuark()))) return *channel;
  auto* channel = new CallChannel(page);
  g_object_set_qdata_full(G_OBJECT(page), channelQuark(), channel,
                          [](gpointer data) { delete static_cast<CallChannel*>(data); });
  return *channel;
}

// The page is going: its promises' contexts go with it, nobody is told.
CallChannel::~CallChannel() = default;

void CallChannel::call(GVariant* parameters, std::unique_ptr<PendingCall> pending) {
  enqueue(serializedParameters(parameters), std::move(pending));
}

void CallChannel::post(GVariant* console) { enqueue(serializedParameters(console), nullptr); }

void CallChannel::enqueue(std::string payload, std::unique_ptr<PendingCall> pending) {
  if (m_socket) return send(std::move(payload), std::move(pending));
  m_waiting.push_back({std::move(payload), std::move(pending)});
  open();
}

void CallChannel::open(bool again) {
  if (m_socket || (m_asking && !again)) return;
  m_asking = true;
  // The reply holds the page until it arrives.
  webkit_web_page_send_message_to_view(
      m_page, webkit_user_message_new(kHandlerChannel.name.data(), g_variant_new(kHandlerChannel.type.data())), nullptr,
      &CallChannel::onChannelReply, GUINT_TO_POINTER(++m_lastAsk));
}

// A new descriptor of the socket that `message`, a `spec` message, hands
// over; -1 when it is not one.
int CallChannel::socketIn(WebKitUserMessage* message, const MessageSpec& spec) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (webkit_user_message_get_name(message) != spec.name || !matchesSchema(parameters, spec) || !fds) return -1;
  gint32 handle = -1;
  g_variant_get(parameters, "(h)", &handle);
  if (handle < 0 || handle >= g_unix_fd_list_get_length(fds)) return -1;
  return g_unix_fd_list_get(fds, handle, nullptr);
}

void CallChannel::offered(WebKitUserMessage* offer) {
  const int fd = socketIn(offer, kHandlerChannelOffer);
  if (fd >= 0) take(fd);
}

void CallChannel::take(int fd) {
  if (m_socket) {
    close(fd);
    return;
  }
  opened(fd);
}

void CallChannel::onChannelReply(GObject* source, GAsyncResult* result, gpointer ask) {
  auto* page = WEBKIT_WEB_PAGE(source);
  CallChannel& self = of(page);
  const bool newest = GPOINTER_TO_UINT(ask) == self.m_lastAsk;
  if (newest) self.m_asking = false;
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply = webkit_web_page_send_message_to_view_finish(page, result, &error);
  const int fd = reply ? socketIn(reply, kHandlerChannelResponse) : -1;
  if (fd >= 0) return self.take(fd);
  // Only the newest request speaks for the page: an older one may have been
  // held back since before the view had handlers, or before this document.
  if (!newest || self.m_socket) return;
  // The view has no handlers at all when nobody answers the message.
  if (g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE))
    return self.fail(kUnknownHandlerText);
  self.fail(error ? error->message : kMalformedReplyText);
}

void CallChannel::opened(int fd) {
  FrameSocket::Callbacks callbacks;
  // The UI process is trusted with the size of its answers.
  callbacks.maxPayload = std::numeric_limits<std::uint32_t>::max();
  callbacks.onFrame = [this](std::uint64_t number, std::string payload) { answer(number, std::move(payload)); };
  callbacks.onOversized = [](std::uint64_t, std::uint64_t) {};
  callbacks.onClosed = [this] { fail(kClosedText); };
  m_socket = std::make_unique<FrameSocket>(fd, std::move(callbacks));
  // In the order the page made them; a call settled meanwhile may add more.
  while (m_socket && !m_waiting.empty()) {
    Waiting next = std::move(m_waiting.front());
    m_waiting.pop_front();
    send(std::move(next.payload), std::move(next.pending));
  }
}

void CallChannel::send(std::string payload, std::unique_ptr<PendingCall> pending) {
  const std::uint64_t number = pending ? m_nextNumber++ : kConsoleFrameNumber;
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    if (pending) pending->reject(kTooLargeText);
    return;
  }
  if (pending) m_sent.emplace(number, std::move(pending));
  // Rejected with the rest, once the socket is forgotten: a page that calls
  // again from its handler then waits for a new socket.
  if (!m_socket->send(number, payload)) fail(kClosedText);
}

void CallChannel::answer(std::uint64_t number, std::string payload) {
  auto it = m_sent.find(number);
  if (it == m_sent.end()) return;  // not a call of ours: nothing to settle
  std::unique_ptr<PendingCall> pending = std::move(it->second);
  m_sent.erase(it);
  GVariant* parameters = parametersFromPayload(std::move(payload), kHandlerCallResponse);
  if (!parameters) return pending->reject(kMalformedReplyText);
  gboolean resolved = FALSE;
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", &resolved, &text);
  // Settling runs the page's script, which may call again: nothing of this
  // object is held across it.
  if (resolved)
    pending->resolve(text);
  else
    pending->reject(text);
  g_variant_unref(parameters);
}

void CallChannel::fail(std::string_view text) {
  // Taken out first: settling runs the page's script, which may call again.
  std::vector<std::unique_ptr<PendingCall>> failed;
  for (auto& [number, pending] : m_sent) failed.push_back(std::move(pending));
  for (auto& waiting : m_waiting)
    if (waiting.pending) failed.push_back(std::move(waiting.pending));
  m_sent.clear();
  m_waiting.clear();
  // May be inside one of the socket's own callbacks, which allows it.
  m_socket.reset();
  for (auto& pending : failed) pending->reject(text);
}

}  // namespace lumbra::webext
