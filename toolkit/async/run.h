// Drives the thread-default GLib main context until a task finishes. For
// programs without a running loop (tools, tests, benchmarks); the application
// itself never blocks like this.
#pragma once

#include <glib.h>

#include <optional>

#include "toolkit/async/task.h"

namespace lumbra::async {

template <typename T>
T runUntilDone(Task<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  bool finished = false;
  auto wrapper = [](Task<T> t, auto* out, std::exception_ptr* err, bool* fin) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        out->emplace(true);
      } else {
        out->emplace(co_await std::move(t));
      }
    } catch (...) {
      *err = std::current_exception();
    }
    *fin = true;
  };
  spawn(wrapper(std::move(task), &result, &error, &finished));
  GMainContext* ctx = g_main_context_ref_thread_default();
  while (!finished) g_main_context_iteration(ctx, TRUE);
  g_main_context_unref(ctx);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs pending loop work without blocking (tests).
inline void drainLoop() {
  GMainContext* ctx = g_main_context_ref_thread_default();
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_unref(ctx);
}

}  // namespace lumbra::async
