#include "app/store/splash_config.h"

namespace lumbra {

namespace {
async::Task<void> completed() { co_return; }
}  // namespace

async::Task<void> SplashConfig::start() {
  // Not a coroutine itself: ready must be set when start() is called, not
  // when the caller gets round to awaiting the result.
  m_ready.set(true);
  return completed();
}

}  // namespace lumbra
