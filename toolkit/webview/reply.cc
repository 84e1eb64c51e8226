#include "toolkit/webview/reply.h"

#include <webkit/webkit.h>

#include "base/utf8.h"
#include "protocol/web_process_messages.h"
#include "toolkit/gobject/gref.h"

namespace lumbra::webview {

struct Reply::State {
  State(WebKitUserMessage* received, std::string handlerName)
      : message(gobject::GRef<WebKitUserMessage>::retain(received)), handler(std::move(handlerName)) {}
  ~State() {
    if (!answered) send(false, "Handler \"" + handler + "\" did not answer");
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void send(bool resolved, const std::string& text) {
    answered = true;
    const std::string valid = makeValidUtf8(text);
    GVariant* parameters = g_variant_new(webext::kHandlerCallResponse.type.data(), resolved, valid.c_str());
    // Harmless when the page or view is gone meanwhile: WebKit drops it.
    webkit_user_message_send_reply(message.get(),
                                   webkit_user_message_new(webext::kHandlerCallResponse.name.data(), parameters));
  }

  gobject::GRef<WebKitUserMessage> message;
  std::string handler;
  bool answered = false;
};

Reply::~Reply() = default;

Reply Reply::forMessage(WebKitUserMessage* message, std::string handler) {
  return Reply(std::make_shared<State>(message, std::move(handler)));
}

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
