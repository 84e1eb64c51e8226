#include "app/device/process_exit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "toolkit/async/clock.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("Bridge");

// How long the log may take to reach disk before the process ends anyway.
constexpr auto kLogFlushAllowance = std::chrono::seconds(2);

[[noreturn]] void endNow(int code) {
  std::fflush(nullptr);
  // Without static destructors: other threads (the local server's) are still
  // running, and nothing of this process needs tearing down.
  _exit(code);
}

async::Task<void> flushThenEnd(ProcessExit::FlushLog flushLog, int code) {
  if (flushLog) co_await flushLog();
  endNow(code);
}

}  // namespace

ProcessExit::ProcessExit(FlushLog flushLog, Terminator terminate)
    : m_flushLog(std::move(flushLog)), m_terminate(std::move(terminate)) {}

void ProcessExit::schedule(std::int64_t delayMs, std::int64_t code, std::string reason) {
  std::int64_t clamped = std::clamp<std::int64_t>(delayMs, 0, kMaxExitDelayMs);
  async::clock().schedule(std::chrono::milliseconds(clamped), [this, delayMs, code, reason = std::move(reason)] {
    kLog.info("EXIT_APP: terminating process (code=" + std::to_string(code) + ", delayMs=" + std::to_string(delayMs) +
              ", reason=" + reason + ")");
    end(static_cast<int>(code));
  });
}

void ProcessExit::end(int code) {
  if (m_terminate) return m_terminate(code);
  // The exit line is the last thing the log says about this run: it must not
  // be lost with the buffer, but a stuck disk must not keep the process alive.
  async::clock().schedule(kLogFlushAllowance, [code] { endNow(code); });
  async::spawn(flushThenEnd(m_flushLog, code));
}

}  // namespace lumbra
