// The start-up body: the order in which the services start and the UI is
// attached. Everything runs on the loop; the three network-facing start tasks
// run interleaved, and one failing does not stop the others.
#pragma once

#include <functional>

#include "toolkit/async/task.h"

namespace lumbra {

struct AppServices;

// `attachUi` shows the root component (whose shell starts booting at once).
// A failure of a start task is rethrown after all three have finished; the
// caller runs this under spawn, so it reaches the error reporter as "Uncaught".
async::Task<void> runStartup(AppServices& services, std::function<void()> attachUi);

}  // namespace lumbra
