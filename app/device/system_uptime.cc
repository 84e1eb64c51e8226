/*
 * Reads a monotonic clock and gives whole milliseconds, dropping the rest: 2 s and 3,999,999 ns
 * give 2003.
 */
#include "app/device/system_uptime.h"

namespace lumbra {

std::int64_t systemUptimeMs(ClockGetTime getTime) {
  timespec now{};
  if (getTime(CLOCK_MONOTONIC_RAW, &now) != 0 && getTime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + static_cast<std::int64_t>(now.tv_nsec) / 1'000'000;
}

}  // namespace lumbra
