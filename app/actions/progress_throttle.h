// Decides which download progress updates reach the page: the first, the
// completing one, and otherwise at most one per 100 ms.
#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/async/clock.h"

namespace lumbra {

class ProgressThrottle {
 public:
  bool shouldSend(std::int64_t received, std::int64_t total);

 private:
  std::optional<async::Clock::SteadyTime> m_lastSent;
};

}  // namespace lumbra
