#include "toolkit/async/deferred_invoke.h"

#include <utility>

namespace lumbra::async {

guint deferredInvoke(GMainContext* context, std::function<void()> fn, LoopPriority priority) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority == LoopPriority::Idle ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  const guint id = g_source_attach(source, context);
  g_source_unref(source);
  return id;
}

}  // namespace lumbra::async
