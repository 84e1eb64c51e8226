#include "toolkit/channels/binary_messenger.h"

#include <utility>

namespace lumbra::channels {

BinaryReply::BinaryReply(Fn fn) : m_state(std::make_shared<State>()) { m_state->fn = std::move(fn); }

BinaryReply::State::~State() {
  if (!fn) return;
  try {
    std::exchange(fn, nullptr)({});
  } catch (...) {
    // A reply path that throws while being torn down has nobody to tell.
  }
}

void BinaryReply::operator()(std::span<const std::uint8_t> data) const {
  if (!m_state || !m_state->fn) return;
  // Taken out first: the callback may drop the last copy of this reply.
  Fn fn = std::exchange(m_state->fn, nullptr);
  fn(data);
}

bool BinaryReply::answered() const { return !m_state || !m_state->fn; }

}  // namespace lumbra::channels
