// Opening a URL outside the app, in whatever application the desktop has
// for it (the browser for http(s), a dialer for tel:, ...). Payment pages
// use it for the targets of intent:// links; tests substitute a fake.
#pragma once

#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // True when the system opened `url`; false when nothing handles it or the
  // launch failed.
  virtual async::Task<bool> openExternally(std::string url) = 0;

  // The launcher LAUNCH_URL uses (the runner's URL-launcher plugin).
  static UrlLauncher& system();
};

}  // namespace lumbra
