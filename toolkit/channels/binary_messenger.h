// Named channels that carry encoded messages between the program and the
// application library, in both directions.
//
// Each side answers the channels it installed handlers for and sends to the
// channels of the other side. Every message gets exactly one reply; an empty
// reply means that nobody implements the channel (or the method).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace lumbra::channels {

// The one reply to one message. Copies share it: the first call answers, later
// calls do nothing. When the last copy goes away unanswered, the message is
// answered empty, so a caller is never left waiting by a handler that forgot.
class BinaryReply {
 public:
  using Fn = std::function<void(std::span<const std::uint8_t>)>;

  BinaryReply() = default;
  explicit BinaryReply(Fn fn);

  void operator()(std::span<const std::uint8_t> data) const;
  bool answered() const;

 private:
  struct State {
    Fn fn;
    ~State();
  };
  std::shared_ptr<State> m_state;
};

using BinaryHandler = std::function<void(std::span<const std::uint8_t> message, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends to the other side's handler of `channel`. The message is read during
  // the call only.
  virtual void send(std::string_view channel, std::span<const std::uint8_t> message, BinaryReply reply) = 0;
  // Installs the handler for what the other side sends to `channel`, replacing
  // any earlier one; an empty handler removes it.
  virtual void setHandler(std::string_view channel, BinaryHandler handler) = 0;
};

}  // namespace lumbra::channels
