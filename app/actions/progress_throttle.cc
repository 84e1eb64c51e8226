#include "app/actions/progress_throttle.h"

namespace lumbra {

bool ProgressThrottle::shouldSend(std::int64_t received, std::int64_t total) {
  auto now = async::clock().now();
  bool complete = total > 0 && received >= total;
  bool due = !m_lastSent || (now - *m_lastSent) > std::chrono::microseconds(99'999);
  if (!complete && !due) return false;
  m_lastSent = now;
  return true;
}

}  // namespace lumbra
