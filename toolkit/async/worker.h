// One-shot background work: run a function on a worker thread and resume the
// awaiting coroutine with its result on the loop it was awaited from.
//
//   auto job = [bytes = std::move(bytes)] { return decode(bytes); };
//   auto entries = co_await runInBackground(std::move(job));
//
// Name the lambda before the co_await: GCC 12 destroys a capturing lambda
// written inside a co_await expression twice.
//
// The function must not touch loop-owned state: give it copies (captured by
// value) and return what the loop needs. Exceptions it throws are rethrown at
// the co_await.
#pragma once

#include <glib.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "toolkit/async/deferred_invoke.h"

namespace lumbra::async {

template <typename F>
auto runInBackground(F fn) {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;

  struct Shared {
    F fn;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    GMainContext* context = nullptr;
  };

  struct Awaiter {
    std::shared_ptr<Shared> shared;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      shared->waiter = h;
      shared->context = g_main_context_ref_thread_default();
      std::thread([s = shared]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            s->fn();
            s->value.emplace(true);
          } else {
            s->value.emplace(s->fn());
          }
        } catch (...) {
          s->error = std::current_exception();
        }
        GMainContext* ctx = s->context;
        // Deferred, never g_main_context_invoke: that would run the callback
        // right here, on the worker, whenever the loop happens not to hold its
        // context (the worker's default context is the same global one), and
        // the coroutine would resume on the wrong thread. The loop callback
        // takes over this thread's reference.
        deferredInvoke(ctx, [s = std::move(s)] { s->waiter.resume(); });
        g_main_context_unref(ctx);
      }).detach();
    }
    R await_resume() {
      if (shared->error) std::rethrow_exception(shared->error);
      if constexpr (!std::is_void_v<R>) return std::move(*shared->value);
    }
  };

  auto shared = std::make_shared<Shared>(Shared{std::move(fn), {}, {}, {}, nullptr});
  return Awaiter{std::move(shared)};
}

}  // namespace lumbra::async
