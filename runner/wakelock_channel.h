// wakelock_channel: keeps the display awake while the web application asks.
//
// States: Off (no inhibition, cookie 0) and On (exactly one inhibition held).
// "enableWakelock" goes Off -> On and answers whether it is On; while On it
// answers true and asks for nothing more. "disableWakelock" goes On -> Off and
// answers whether it is Off; while Off it answers true. A refused request
// leaves the state as it was and answers false. Nothing is logged here: the
// library logs what it asked and what came back.
#pragma once

#include <cstdint>

#include "runner/idle_inhibitor.h"
#include "toolkit/channels/method_channel.h"

namespace lumbra::runner {

class WakelockChannel {
 public:
  // Both must outlive this object.
  WakelockChannel(channels::BinaryMessenger& messenger, IdleInhibitor& inhibitor);
  ~WakelockChannel();
  WakelockChannel(const WakelockChannel&) = delete;
  WakelockChannel& operator=(const WakelockChannel&) = delete;

  bool isWakelockEnabled() const { return m_isWakelockEnabled; }

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder);
  bool enable();
  bool disable();

  channels::MethodChannel m_channel;
  IdleInhibitor& m_inhibitor;
  std::uint32_t m_inhibitCookie = 0;
  bool m_isWakelockEnabled = false;
};

}  // namespace lumbra::runner
