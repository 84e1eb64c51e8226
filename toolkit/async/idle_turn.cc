#include "toolkit/async/idle_turn.h"

#include "toolkit/async/completer.h"
#include "toolkit/async/deferred_invoke.h"

namespace lumbra::async {

namespace {

// Removes a source of `context` that has not run yet; one that ran (and so
// removed itself) is not found.
void removeSource(GMainContext* context, guint id) {
  if (GSource* source = id ? g_main_context_find_source_by_id(context, id) : nullptr) g_source_destroy(source);
}

}  // namespace

Task<void> idleTurn(GMainContext* context, std::chrono::milliseconds limit) {
  GMainContext* loop = context ? context : g_main_context_default();
  Completer<void> resumed;
  const guint idle = deferredInvoke(loop, [resumed]() mutable { resumed.resolve(); }, LoopPriority::Idle);
  guint deadline = 0;
  if (limit.count() > 0) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          static_cast<Completer<void>*>(data)->resolve();
          return G_SOURCE_REMOVE;
        },
        new Completer<void>(resumed), [](gpointer data) { delete static_cast<Completer<void>*>(data); });
    deadline = g_source_attach(timer, loop);
    g_source_unref(timer);
  }
  co_await resumed.wait();
  // Whichever did not resume the coroutine goes too.
  removeSource(loop, idle);
  removeSource(loop, deadline);
}

}  // namespace lumbra::async
