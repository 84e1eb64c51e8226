// Stepping aside for the loop: the awaiting coroutine resumes once `context`
// has handled what is ready at higher priorities, drawing and input included
// (GTK draws above G_PRIORITY_DEFAULT_IDLE).
//
//   co_await async::idleTurn(nullptr, std::chrono::milliseconds(100));
//
// A loop that never falls idle (every frame taking longer than the frame
// interval, say) would hold the coroutine for as long; with a limit it
// resumes no later than that after the call. Resumes on `context`'s thread,
// which must be the caller's.
#pragma once

#include <glib.h>

#include <chrono>

#include "toolkit/async/task.h"

namespace lumbra::async {

Task<void> idleTurn(GMainContext* context, std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

}  // namespace lumbra::async
