// The two watchdogs of a launched page, on the process clock: the load
// watchdog (60 s from the load until WebKit reports its end) and the READY
// watchdog (15 s from the end of the first load until the web application
// reports READY). Each calls its expiry when it runs out; the rules of when
// that is a failure stay with the shell.
#pragma once

#include <chrono>
#include <functional>

#include "toolkit/async/clock.h"

namespace lumbra {

class PageWatchdogs {
 public:
  static constexpr auto kPageLoadTimeout = std::chrono::seconds(60);
  static constexpr auto kReadyTimeout = std::chrono::seconds(15);

  // Restarts the load watchdog (and stops the READY one).
  void startLoad(std::function<void()> expired);
  void stopLoad() { m_load.cancel(); }
  void startReady(std::function<void()> expired);
  void stopAll();

 private:
  async::Timer m_load;
  async::Timer m_ready;
};

}  // namespace lumbra
