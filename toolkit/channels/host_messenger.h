// The program's side of the channels: one hub with two ends.
//
// The program's end (host()) is a BinaryMessenger: its handlers answer what
// the library sends (the program's own channels and its plugins'), and its
// send() reaches the handlers that the library installed (events). The
// library's end is the C table of app_abi.h (abi()), handed to libApp.so.
//
// Until a handler is installed for a channel, every message to it is answered
// empty, which the caller reads as "not implemented".
#pragma once

#include <map>
#include <string>

#include "protocol/app_abi.h"
#include "toolkit/channels/binary_messenger.h"

namespace lumbra::channels {

class HostMessenger {
 public:
  HostMessenger();
  HostMessenger(const HostMessenger&) = delete;
  HostMessenger& operator=(const HostMessenger&) = delete;

  BinaryMessenger& host() { return m_host; }
  // Valid as long as this hub.
  const LumbraMessenger* abi() const { return &m_abi; }

 private:
  class HostEnd : public BinaryMessenger {
   public:
    explicit HostEnd(HostMessenger& hub) : m_hub(hub) {}
    void send(std::string_view channel, std::span<const std::uint8_t> message, BinaryReply reply) override;
    void setHandler(std::string_view channel, BinaryHandler handler) override;

   private:
    HostMessenger& m_hub;
  };

  struct LibraryHandler {
    LumbraMessageFn fn = nullptr;
    void* data = nullptr;
  };

  static void abiSend(void* context, const char* channel, const std::uint8_t* message, std::size_t size,
                      LumbraReplyFn reply, void* reply_data);
  static void abiSetHandler(void* context, const char* channel, LumbraMessageFn handler, void* handler_data);

  HostEnd m_host;
  LumbraMessenger m_abi;
  std::map<std::string, BinaryHandler, std::less<>> m_hostHandlers;
  std::map<std::string, LibraryHandler, std::less<>> m_libraryHandlers;
};

}  // namespace lumbra::channels
