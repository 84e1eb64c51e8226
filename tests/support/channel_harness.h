// Both ends of the native channels in one test process: the program's hub and
// the library's messenger over the same C hand-over that libApp.so gets.
//
//   ChannelHarness h;
//   WakelockChannel channel(h.host(), inhibitor);
//   MethodReply r = h.call("wakelock_channel", "enableWakelock");
#pragma once

#include <string_view>

#include "toolkit/channels/abi_messenger.h"
#include "toolkit/channels/channel_codec.h"
#include "toolkit/channels/host_messenger.h"

namespace lumbra::testing {

class ChannelHarness {
 public:
  ChannelHarness() : m_library(m_hub.abi()) {}

  // The program's end: install runner channels and plugins here.
  channels::BinaryMessenger& host() { return m_hub.host(); }
  // The library's end.
  channels::BinaryMessenger& library() { return m_library; }
  const LumbraMessenger* abi() const { return m_hub.abi(); }

  // A call from the library to the program, answered synchronously by the
  // runner's handlers. Decoding failures are rethrown.
  channels::MethodReply call(std::string_view channel, std::string_view method,
                             const channels::ChannelValue& arguments = {});
  // A call from the program to the library (events).
  channels::MethodReply callLibrary(std::string_view channel, std::string_view method,
                                    const channels::ChannelValue& arguments = {});

 private:
  channels::HostMessenger m_hub;
  channels::AbiMessenger m_library;
};

}  // namespace lumbra::testing
