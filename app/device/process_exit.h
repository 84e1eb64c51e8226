// Ending the process on the web application's request: after a delay on the
// process clock, with the log written out first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

inline constexpr std::int64_t kMaxExitDelayMs = 60'000;

class ProcessExit {
 public:
  // Writes the log out; awaited for at most two seconds before the end.
  using FlushLog = std::function<async::Task<void>()>;
  // What ends the process (it receives the exit code).
  using Terminator = std::function<void(int code)>;

  // An empty `terminate` ends the process for real: the log flushed, then
  // _exit without static destructors.
  explicit ProcessExit(FlushLog flushLog, Terminator terminate = {});

  // Starts a timer of `delayMs` (clamped to 0..60,000) that logs the exit line
  // with the values as given and then ends the process with `code`. Every call
  // starts its own timer; the first to fire ends the process.
  void schedule(std::int64_t delayMs, std::int64_t code, std::string reason);

 private:
  void end(int code);

  FlushLog m_flushLog;
  Terminator m_terminate;
};

}  // namespace lumbra
