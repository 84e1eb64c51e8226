#include "toolkit/channels/host_messenger.h"

#include <unordered_set>

namespace lumbra::channels {

namespace {

// Replies the library still owes. The library is other code: a reply it sends
// twice, or for a message it never got, must not free memory twice.
std::unordered_set<void*>& pendingReplies() {
  static auto* pending = new std::unordered_set<void*>();
  return *pending;
}

void answerLibrary(void* reply_data, const std::uint8_t* data, std::size_t size) {
  if (pendingReplies().erase(reply_data) == 0) return;
  auto* reply = static_cast<BinaryReply*>(reply_data);
  (*reply)(std::span<const std::uint8_t>(data, data ? size : 0));
  delete reply;
}

}  // namespace

HostMessenger::HostMessenger() : m_host(*this), m_abi{this, &HostMessenger::abiSend, &HostMessenger::abiSetHandler} {}

void HostMessenger::HostEnd::send(std::string_view channel, std::span<const std::uint8_t> message, BinaryReply reply) {
  auto it = m_hub.m_libraryHandlers.find(channel);
  if (it == m_hub.m_libraryHandlers.end()) {
    reply({});
    return;
  }
  // Copied first: the library may replace its handler while handling.
  LibraryHandler handler = it->second;
  std::string name(channel);
  auto* pending = new BinaryReply(std::move(reply));
  pendingReplies().insert(pending);
  handler.fn(handler.data, name.c_str(), message.data(), message.size(), &answerLibrary, pending);
}

void HostMessenger::HostEnd::setHandler(std::string_view channel, BinaryHandler handler) {
  if (handler) {
    m_hub.m_hostHandlers.insert_or_assign(std::string(channel), std::move(handler));
  } else if (auto it = m_hub.m_hostHandlers.find(channel); it != m_hub.m_hostHandlers.end()) {
    m_hub.m_hostHandlers.erase(it);
  }
}

void HostMessenger::abiSend(void* context, const char* channel, const std::uint8_t* message, std::size_t size,
                            LumbraReplyFn reply, void* reply_data) {
  auto* hub = static_cast<HostMessenger*>(context);
  BinaryReply answer([reply, reply_data](std::span<const std::uint8_t> data) {
    if (reply) reply(reply_data, data.data(), data.size());
  });
  if (!channel) return answer({});
  auto it = hub->m_hostHandlers.find(std::string_view(channel));
  if (it == hub->m_hostHandlers.end()) return answer({});
  BinaryHandler handler = it->second;  // may be replaced while it runs
  try {
    handler(std::span<const std::uint8_t>(message, message ? size : 0), std::move(answer));
  } catch (...) {
    // Nothing may unwind into the library; the dropped reply answers empty.
  }
}

void HostMessenger::abiSetHandler(void* context, const char* channel, LumbraMessageFn handler, void* handler_data) {
  auto* hub = static_cast<HostMessenger*>(context);
  if (!channel) return;
  if (handler) {
    hub->m_libraryHandlers.insert_or_assign(std::string(channel), LibraryHandler{handler, handler_data});
  } else if (auto it = hub->m_libraryHandlers.find(std::string_view(channel)); it != hub->m_libraryHandlers.end()) {
    hub->m_libraryHandlers.erase(it);
  }
}

}  // namespace lumbra::channels
