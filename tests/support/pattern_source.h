// A streamed body for transport tests: a known byte pattern of any length,
// produced piece by piece, that can be told to fail at a given offset. Every
// source reports to a shared BodyProbe, which counts the sources alive and
// keeps the reasons given to endedEarly().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/server/http_exchange.h"

namespace lumbra::testing {

// Byte i of every pattern body.
char patternByte(std::uint64_t i);
std::string patternBytes(std::uint64_t offset, std::size_t n);

class BodyProbe {
 public:
  int alive() const { return m_alive.load(); }
  // Bytes read from all sources so far.
  std::uint64_t produced() const { return m_produced.load(); }
  std::vector<std::string> endings();
  // Waits until at least n early endings were reported.
  std::vector<std::string> waitForEndings(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(10));
  // Waits until no source is alive.
  bool waitUntilNoneAlive(std::chrono::milliseconds within = std::chrono::seconds(10));

 private:
  friend class PatternSource;
  void born() { ++m_alive; }
  void read(std::uint64_t n) { m_produced += n; }
  void died();
  void endedEarly(std::string reason);

  std::atomic<int> m_alive{0};
  std::atomic<std::uint64_t> m_produced{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_endings;
};

class PatternSource final : public BodySource {
 public:
  // `failAt`: the read() that would reach this offset throws "disk read
  // failed at OFFSET" instead.
  PatternSource(std::shared_ptr<BodyProbe> probe, std::uint64_t size, std::optional<std::uint64_t> failAt = {});
  ~PatternSource() override;

  std::uint64_t size() const override { return m_size; }
  std::size_t read(std::span<std::byte> buffer) override;
  void endedEarly(std::string_view reason) noexcept override;

 private:
  std::shared_ptr<BodyProbe> m_probe;
  std::uint64_t m_size;
  std::optional<std::uint64_t> m_failAt;
  std::uint64_t m_offset = 0;
};

}  // namespace lumbra::testing
