/*
 * Bridges the C++ reply and handler types to a table of C callbacks, in which state travels as
 * void pointers. An outgoing send parks its reply on the heap until answerSender runs. An incoming
 * message enters through the static receive, which recovers the object from handler_data and looks
 * the channel up in m_handlers.
 */
#include "toolkit/channels/abi_messenger.h"

namespace lumbra::channels {

namespace {

void answerSender(void* reply_data, const std::uint8_t* data, std::size_t size) {
  auto* reply = static_cast<BinaryReply*>(reply_data);
  (*reply)(std::span<const std::uint8_t>(data, data ? size : 0));
  delete reply;
}

}  // namespace

// The table holds this object's address as handler_data, so every channel is unregistered before
// the object goes away.
AbiMessenger::~AbiMessenger() {
  for (const auto& [channel, handler] : m_handlers) {
    m_api->set_handler(m_api->context, channel.c_str(), nullptr, nullptr);
  }
}

// The heap copy of the reply outlives this call. answerSender deletes it, so the code relies on
// one callback per send.
void AbiMessenger::send(std::string_view channel, std::span<const std::uint8_t> message, BinaryReply reply) {
  std::string name(channel);
  m_api->send(m_api->context, name.c_str(), message.data(), message.size(), &answerSender,
              new BinaryReply(std::move(reply)));
}

void AbiMessenger::setHandler(std::string_view channel, BinaryHandler handler) {
  std::string name(channel);
  if (handler) {
    // Stored before registering, so a message that arrives during registration already finds its
    // handler.
    m_handlers.insert_or_assign(name, std::move(handler));
    m_api->set_handler(m_api->context, name.c_str(), &AbiMessenger::receive, this);
  } else {
    m_handlers.erase(name);
    m_api->set_handler(m_api->context, name.c_str(), nullptr, nullptr);
  }
}

void AbiMessenger::receive(void* handler_data, const char* channel, const std::uint8_t* message, std::size_t size,
                           LumbraReplyFn reply, void* reply_data) {
  auto* self = static_cast<AbiMessenger*>(handler_data);
  BinaryReply answer([reply, reply_data](std::span<const std::uint8_t> data) {
    if (reply) reply(reply_data, data.data(), data.size());
  });
  auto it = channel ? self->m_handlers.find(std::string_view(channel)) : self->m_handlers.end();
  if (it == self->m_handlers.end()) return answer({});
  BinaryHandler handler = it->second;  // may be replaced while it runs
  try {
    handler(std::span<const std::uint8_t>(message, message ? size : 0), std::move(answer));
  } catch (...) {
    // Nothing may unwind into the program; the dropped reply answers empty.
  }
}

}  // namespace lumbra::channels
