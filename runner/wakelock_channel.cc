/*
 * Turns the channel's two calls into at most one held inhibition, keeping the cookie from
 * inhibit() because release() needs it later.
 */
#include "runner/wakelock_channel.h"

#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::wakelock;

namespace {
constexpr std::string_view kReason = "Lumbra keeps the display on while your lesson is shown";
}

WakelockChannel::WakelockChannel(channels::BinaryMessenger& messenger, IdleInhibitor& inhibitor)
    : m_channel(messenger, std::string(names::kChannel)), m_inhibitor(inhibitor) {
  m_channel.setMethodCallHandler(
      [this](const channels::MethodCall& call, channels::MethodResponder responder) { handle(call, responder); });
}

// The handler captures this, so it is removed before the members go.
WakelockChannel::~WakelockChannel() { m_channel.setMethodCallHandler(nullptr); }

void WakelockChannel::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kEnable) return responder.success(enable());
  if (call.method == names::kDisable) return responder.success(disable());
  responder.notImplemented();
}

bool WakelockChannel::enable() {
  if (m_isWakelockEnabled) return true;
  std::uint32_t cookie = m_inhibitor.inhibit(kReason);
  // Cookie 0 means refused: neither member changes, and a later call asks again.
  if (cookie == 0) return false;
  m_inhibitCookie = cookie;
  m_isWakelockEnabled = true;
  return true;
}

bool WakelockChannel::disable() {
  if (!m_isWakelockEnabled) return true;
  // A failed release keeps both the cookie and the On state, so the next disable can try the same
  // cookie again.
  if (!m_inhibitor.release(m_inhibitCookie)) return false;
  m_isWakelockEnabled = false;
  m_inhibitCookie = 0;
  return true;
}

}  // namespace lumbra::runner
