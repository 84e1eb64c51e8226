// The library's side of the channels: a BinaryMessenger over the C table that
// the program handed over (app_abi.h). Its send() reaches the program's
// channels; its handlers receive what the program sends (events).
#pragma once

#include <map>
#include <string>

#include "protocol/app_abi.h"
#include "toolkit/channels/binary_messenger.h"

namespace lumbra::channels {

class AbiMessenger : public BinaryMessenger {
 public:
  // `api` must stay valid as long as this object (the program keeps it for the
  // whole process).
  explicit AbiMessenger(const LumbraMessenger* api) : m_api(api) {}
  ~AbiMessenger() override;
  AbiMessenger(const AbiMessenger&) = delete;
  AbiMessenger& operator=(const AbiMessenger&) = delete;

  void send(std::string_view channel, std::span<const std::uint8_t> message, BinaryReply reply) override;
  void setHandler(std::string_view channel, BinaryHandler handler) override;

 private:
  static void receive(void* handler_data, const char* channel, const std::uint8_t* message, std::size_t size,
                      LumbraReplyFn reply, void* reply_data);

  const LumbraMessenger* m_api;
  std::map<std::string, BinaryHandler, std::less<>> m_handlers;
};

}  // namespace lumbra::channels
