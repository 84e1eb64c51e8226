// Marks of the process's start on the monotonic clock, for the start-up
// trace that the program prints when its hidden --trace-startup option asks
// for it (bench/compare_startup.sh reads it). Each binary that marks holds
// its own copy of this state: the program installs its printer here and
// hands the same function to libApp.so, whose composition root installs it
// in the library's copy (protocol/app_abi.h).
//
//   startup_trace::mark("bundle checked");
//
// Until the owner decides (install), the first marks are kept with their
// times and given to the sink it installs; installing none drops them and
// makes every later mark a no-op.
#pragma once

#include <cstdint>

namespace lumbra::startup_trace {

// Receives one mark: CLOCK_MONOTONIC in microseconds, and the step's name
// (valid during the call only).
using Sink = void (*)(std::int64_t monotonicMicros, const char* step);

// Decides, once per binary: `sink` receives the marks kept so far, then every
// later one; null turns the trace off.
void install(Sink sink);
// The sink installed, or null (also before install).
Sink installed();
// Marks that `step` is reached now. `step` is kept by pointer until it is
// given to the sink: a string literal. Main thread only.
void mark(const char* step);

}  // namespace lumbra::startup_trace
