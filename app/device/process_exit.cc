#include "app/device/process_exit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/platform/log/log_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"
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

async::Task<void> flushThenEnd(int code) {
  co_await LogStore::instance().flush();
  endNow(code);
}

void endProcess(int code) {
  // The exit line is the last thing the log says about this run: it must not
  // be lost with the buffer, but a stuck disk must not keep the process alive.
  async::clock().schedule(kLogFlushAllowance, [code] { endNow(code); });
  async::spawn(flushThenEnd(code));
}

std::function<void(int)>& terminator() {
  static auto* fn = new std::function<void(int)>(&endProcess);
  return *fn;
}

}  // namespace

void scheduleProcessExit(std::int64_t delayMs, std::int64_t code, std::string reason) {
  std::int64_t clamped = std::clamp<std::int64_t>(delayMs, 0, kMaxExitDelayMs);
  async::clock().schedule(std::chrono::milliseconds(clamped), [delayMs, code, reason = std::move(reason)] {
    kLog.info("EXIT_APP: terminating process (code=" + std::to_string(code) + ", delayMs=" + std::to_string(delayMs) +
              ", reason=" + reason + ")");
    terminator()(static_cast<int>(code));
  });
}

void setProcessTerminatorForTesting(std::function<void(int code)> fn) {
  terminator() = fn ? std::move(fn) : std::function<void(int)>(&endProcess);
}

}  // namespace lumbra
