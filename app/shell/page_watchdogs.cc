/*
 * Runs the two timers of one page launch; starting a load cancels both, so the previous page's
 * cannot expire.
 */
#include "app/shell/page_watchdogs.h"

namespace lumbra {

void PageWatchdogs::startLoad(std::function<void()> expired) {
  stopAll();
  m_load.start(kPageLoadTimeout, std::move(expired));
}

void PageWatchdogs::startReady(std::function<void()> expired) { m_ready.start(kReadyTimeout, std::move(expired)); }

void PageWatchdogs::stopAll() {
  m_load.cancel();
  m_ready.cancel();
}

}  // namespace lumbra
