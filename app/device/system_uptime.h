// Milliseconds on a monotonic system clock: the raw monotonic clock where the
// kernel has it, else the monotonic clock, else 0.
#pragma once

#include <cstdint>

#include <time.h>

namespace lumbra {

using ClockGetTime = int (*)(clockid_t, timespec*);

// Reads the clock through `getTime` (clock_gettime unless a test says otherwise).
std::int64_t systemUptimeMs(ClockGetTime getTime);
std::int64_t systemUptimeMs();

// Tests only: the clock function systemUptimeMs() uses; nullptr restores clock_gettime.
void setUptimeClockForTesting(ClockGetTime getTime);

}  // namespace lumbra
