// Milliseconds on a monotonic system clock: the raw monotonic clock where the
// kernel has it, else the monotonic clock, else 0.
#pragma once

#include <cstdint>

#include <time.h>

namespace lumbra {

using ClockGetTime = int (*)(clockid_t, timespec*);

// Reads the clock through `getTime` (the product passes clock_gettime).
std::int64_t systemUptimeMs(ClockGetTime getTime = &::clock_gettime);

}  // namespace lumbra
