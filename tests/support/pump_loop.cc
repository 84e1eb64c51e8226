#include "support/pump_loop.h"

#include <glib.h>

namespace lumbra::test {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_ref_thread_default();
  // A real ticker so that a blocking iteration wakes up to look at `done`
  // even when no I/O arrives (a FakeClock schedules nothing on the context).
  GSource* ticker = g_timeout_source_new(2);
  g_source_set_callback(
      ticker, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(ticker, context);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(context, TRUE);
    held = done();
  }
  g_source_destroy(ticker);
  g_source_unref(ticker);
  g_main_context_unref(context);
  return held;
}

void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

}  // namespace lumbra::test
