// The splash configuration service, made ready by the start-up sequence. Its ready value lets the loading overlay show
// its content before the minimum display time has passed. The configuration
// record itself is reserved for a branded splash and stays absent in this build.
#pragma once

#include <optional>

#include "base/json.h"
#include "toolkit/async/observable.h"
#include "toolkit/async/task.h"

namespace lumbra {

struct SplashConfigRecord {
  Json document;
  bool operator==(const SplashConfigRecord& other) const { return document == other.document; }
};

class SplashConfig {
 public:
  async::Observable<std::optional<SplashConfigRecord>>& config() { return m_config; }
  async::Observable<bool>& ready() { return m_ready; }

  // Sets ready during the call itself (not when awaited); the task completes at once.
  async::Task<void> start();

 private:
  async::Observable<std::optional<SplashConfigRecord>> m_config;
  async::Observable<bool> m_ready{false};
};

}  // namespace lumbra
