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

#include <atomic>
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
    // The hand-over of value and error from the worker to the loop. GLib's
    // queueing of the source orders them already; this makes the order one
    // that the C++ memory model (and ThreadSanitizer) can see.
    std::atomic<bool> finished{false};
  };

  struct Awaiter {
    std::shared_ptr<Shared> shared;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      shared->waiter = h;
      shared->context = g_main_context_ref_thread_default();
      // The reference the loop callback will own, made here on the loop's
      // thread: the worker then writes only into Shared, before `finished`.
      auto* carried = new std::shared_ptr<Shared>(shared);
      std::thread worker;
      try {
        worker = std::thread([carried] {
          std::shared_ptr<Shared> s = std::move(*carried);
          delete carried;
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
          s->finished.store(true, std::memory_order_release);
          // Deferred, never g_main_context_invoke: that would run the callback
          // right here, on the worker, whenever the loop happens not to hold
          // its context (the worker's default context is the same global
          // one), and the coroutine would resume on the wrong thread.
          deferredInvoke(ctx, [s = std::move(s)] {
            s->finished.load(std::memory_order_acquire);
            s->waiter.resume();
          });
          g_main_context_unref(ctx);
        });
      } catch (...) {
        // No thread: the awaiting coroutine resumes with the failure.
        delete carried;
        g_main_context_unref(shared->context);
        shared->context = nullptr;
        throw;
      }
      worker.detach();
    }
    R await_resume() {
      shared->finished.load(std::memory_order_acquire);
      if (shared->error) std::rethrow_exception(shared->error);
      if constexpr (!std::is_void_v<R>) return std::move(*shared->value);
    }
  };

  auto shared = std::shared_ptr<Shared>(new Shared{std::move(fn)});
  return Awaiter{std::move(shared)};
}

}  // namespace lumbra::async
