#include "app/device/system_uptime.h"

namespace lumbra {

namespace {
ClockGetTime g_getTime = nullptr;
}

std::int64_t systemUptimeMs(ClockGetTime getTime) {
  timespec now{};
  if (getTime(CLOCK_MONOTONIC_RAW, &now) != 0 && getTime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + static_cast<std::int64_t>(now.tv_nsec) / 1'000'000;
}

std::int64_t systemUptimeMs() { return systemUptimeMs(g_getTime ? g_getTime : &::clock_gettime); }

void setUptimeClockForTesting(ClockGetTime getTime) { g_getTime = getTime; }

}  // namespace lumbra
