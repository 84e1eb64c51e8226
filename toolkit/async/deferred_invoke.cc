#include "toolkit/async/deferred_invoke.h"

#include <atomic>
#include <utility>

namespace lumbra::async {

namespace {

// What crosses to the context's thread. GLib's queueing orders the hand-over
// already; `published` makes that order one the C++ memory model (and
// ThreadSanitizer) can see.
struct Deferred {
  explicit Deferred(std::function<void()> f) : fn(std::move(f)) { published.store(true, std::memory_order_release); }
  std::function<void()> fn;
  std::atomic<bool> published{false};
};

}  // namespace

guint deferredInvoke(GMainContext* context, std::function<void()> fn, LoopPriority priority) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority == LoopPriority::Idle ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* deferred = static_cast<Deferred*>(data);
        (void)deferred->published.load(std::memory_order_acquire);
        deferred->fn();
        return G_SOURCE_REMOVE;
      },
      new Deferred(std::move(fn)), [](gpointer data) { delete static_cast<Deferred*>(data); });
  const guint id = g_source_attach(source, context);
  g_source_unref(source);
  return id;
}

}  // namespace lumbra::async
