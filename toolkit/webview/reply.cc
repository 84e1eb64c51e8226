/*
 * Carries the outcome of one handler call back to the page, as a frame bearing the call's number.
 * Reply is a handle on a State that the dispatcher can share; resolve and reject send through it
 * only while it is unanswered. When the last holder drops an unanswered State, its destructor
 * sends a rejection.
 */
#include "toolkit/webview/reply.h"

#include "base/frame_socket.h"
#include "base/utf8.h"
#include "protocol/web_process_messages.h"

namespace lumbra::webview {

struct Reply::State {
  State(std::shared_ptr<FrameSocket> page, std::uint64_t call, std::string handlerName)
      : socket(std::move(page)), number(call), handler(std::move(handlerName)) {}
  ~State() {
    if (!answered) send(false, "Handler \"" + handler + "\" did not answer");
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void send(bool resolved, const std::string& text) {
    answered = true;
    const std::string valid = makeValidUtf8(text);
    // Harmless when the page has gone meanwhile: nobody waits for it.
    if (socket)
      socket->send(number, webext::serializedParameters(
                               g_variant_new(webext::kHandlerCallResponse.type.data(), resolved, valid.c_str())));
    // Gives up the share of the socket at once, even if the State itself lives on.
    socket.reset();
  }

  std::shared_ptr<FrameSocket> socket;
  std::uint64_t number;
  std::string handler;
  bool answered = false;
};

Reply::~Reply() = default;

Reply Reply::forCall(std::shared_ptr<FrameSocket> socket, std::uint64_t number, std::string handler) {
  return Reply(std::make_shared<State>(std::move(socket), number, std::move(handler)));
}

// The dispatcher's own share of the state outlives the Reply that a throwing handler drops, so
// this message goes out before the destructor could send its own.
void Reply::rejectIfOpen(const std::shared_ptr<State>& state, std::string_view message) {
  if (state && !state->answered) state->send(false, std::string(message));
}

void Reply::resolve(const Json& value) {
  if (answered()) {
    g_warning("Reply already answered; resolve ignored");
    return;
  }
  // Text from outside may hold invalid UTF-8; the page gets U+FFFD instead of no answer.
  m_state->send(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::reject(std::string_view message) {
  if (answered()) {
    g_warning("Reply already answered; reject ignored");
    return;
  }
  m_state->send(false, std::string(message));
}

bool Reply::answered() const { return !m_state || m_state->answered; }

}  // namespace lumbra::webview
