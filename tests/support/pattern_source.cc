/*
 * Produces a predictable byte stream piece by piece and records what happens to it. Each
 * PatternSource reports its birth, reads, early ending and death to the BodyProbe it shares. Tests
 * block on the probe's condition variable until the state they expect is reached or time runs out.
 */
#include "support/pattern_source.h"

#include <stdexcept>

namespace lumbra::testing {

// The i / 251 term stops the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// (7936 + 1) & 0xff = 1. Data shifted by 256 bytes is therefore noticed.
char patternByte(std::uint64_t i) { return static_cast<char>((i * 31 + i / 251) & 0xff); }

std::string patternBytes(std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t k = 0; k < n; ++k) out[k] = patternByte(offset + k);
  return out;
}

std::vector<std::string> BodyProbe::endings() {
  std::lock_guard lock(m_mutex);
  return m_endings;
}

std::vector<std::string> BodyProbe::waitForEndings(std::size_t n, std::chrono::milliseconds within) {
  std::unique_lock lock(m_mutex);
  // The result is not checked: after a timeout the caller gets the endings so far, possibly fewer
  // than n.
  m_changed.wait_for(lock, within, [&] { return m_endings.size() >= n; });
  return m_endings;
}

bool BodyProbe::waitUntilNoneAlive(std::chrono::milliseconds within) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, within, [&] { return m_alive.load() == 0; });
}

void BodyProbe::died() {
  // Although the counter is atomic, it changes under the mutex, so a waiter cannot miss the
  // notification between testing the count and going to sleep.
  std::lock_guard lock(m_mutex);
  --m_alive;
  m_changed.notify_all();
}

void BodyProbe::endedEarly(std::string reason) {
  std::lock_guard lock(m_mutex);
  m_endings.push_back(std::move(reason));
  m_changed.notify_all();
}

PatternSource::PatternSource(std::shared_ptr<BodyProbe> probe, std::uint64_t size, std::optional<std::uint64_t> failAt)
    : m_probe(std::move(probe)), m_size(size), m_failAt(failAt) {
  m_probe->born();
}

PatternSource::~PatternSource() { m_probe->died(); }

std::size_t PatternSource::read(std::span<std::byte> buffer) {
  const std::uint64_t left = m_size - m_offset;
  const std::size_t n = buffer.size() < left ? buffer.size() : static_cast<std::size_t>(left);
  // With failAt 50 and a 32-byte buffer, the first read ends at 32 and succeeds; the second would
  // end at 64 and throws, leaving the offset at 32. A failAt equal to the size never triggers.
  if (m_failAt && *m_failAt < m_offset + n)
    throw std::runtime_error("disk read failed at " + std::to_string(*m_failAt));
  for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<std::byte>(patternByte(m_offset + k));
  m_offset += n;
  m_probe->read(n);
  return n;
}

void PatternSource::endedEarly(std::string_view reason) noexcept { m_probe->endedEarly(std::string(reason)); }

}  // namespace lumbra::testing
