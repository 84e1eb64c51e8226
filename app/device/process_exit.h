// Ending the process on the web application's request: after a delay on the
// process clock, with the log written out first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumbra {

inline constexpr std::int64_t kMaxExitDelayMs = 60'000;

// Starts a timer of `delayMs` (clamped to 0..60,000) that logs the exit line
// with the values as given and then ends the process with `code`. Every call
// starts its own timer; the first to fire ends the process.
void scheduleProcessExit(std::int64_t delayMs, std::int64_t code, std::string reason);

// Tests only: what ends the process (it receives the exit code); an empty
// function restores the real ending.
void setProcessTerminatorForTesting(std::function<void(int code)> terminator);

}  // namespace lumbra
