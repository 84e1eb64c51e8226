// The answer to one handler call (script_handlers.h). Move-only; whoever holds
// it answers exactly once, now or later (from a coroutine, after a network
// reply). Dropping it unanswered rejects the page's promise, so a call can
// never hang.
//
//   handlers.registerHandler("Echo", [](HandlerCall call, Reply reply) {
//     reply.resolve(call.args.empty() ? Json() : call.args[0]);
//   });
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"

namespace lumbra {
class FrameSocket;
}

namespace lumbra::webview {

class Reply {
 public:
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Resolves the page's promise with `value` (null when there is no answer).
  void resolve(const Json& value = nullptr);
  // Rejects the page's promise with `message` as its reason (a string).
  void reject(std::string_view message);

  // True once answered, or when moved from.
  bool answered() const;

 private:
  friend class ScriptHandlers;
  struct State;
  explicit Reply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  // For the dispatcher: the reply to call `number` on a page's socket, and a
  // way to reject it with a handler's exception text if the handler left it
  // open. The socket stays open while a reply to it is held.
  static Reply forCall(std::shared_ptr<FrameSocket> socket, std::uint64_t number, std::string handler);
  static void rejectIfOpen(const std::shared_ptr<State>& state, std::string_view message);

  std::shared_ptr<State> m_state;
};

}  // namespace lumbra::webview
