// Single-loop asynchronous tasks over the GLib main context.
//
// Everything in the application runs on one event loop (the GLib main
// context); "in parallel" means interleaved coroutines, never threads. The
// only work moved off the loop goes through runInBackground (worker.h).
//
// Task<T> is lazy and move-only: nothing runs until it is awaited (or handed
// to spawn). When it finishes it resumes its awaiter directly, so a chain of
// awaits costs no trips through the loop.
//
// Lifetime rules:
// - A coroutine's parameters are copied into its frame, but references and
//   pointers stay references. Never pass a reference (or capture one in a
//   lambda coroutine) to something that may die before the coroutine ends;
//   take arguments by value in any coroutine that outlives its caller, i.e.
//   anything that is spawned or awaits a timer, a network reply or a worker.
// - A lambda that is itself a coroutine must not capture: its captures live
//   in the lambda object, which is usually gone by the first suspension. Pass
//   what it needs as parameters instead.
// - A spawned task owns itself; it is destroyed when it finishes. An object
//   that a spawned task uses must outlive it (the process-wide services do) or
//   be held by shared_ptr / checked through a weak_ptr after each await.
// - An exception escaping a spawned task goes to the error reporter with the
//   source "Uncaught"; it never terminates the process.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumbra::async {

// Receives exceptions that escape spawned tasks and loop callbacks. The
// application installs one that writes to its log; the default prints to
// standard error.
using ErrorReporter = std::function<void(std::string_view source, std::exception_ptr)>;
void setErrorReporter(ErrorReporter reporter);
void reportError(std::string_view source, std::exception_ptr error) noexcept;

// Text of an exception for log lines: what() of std::exception, else a generic text.
std::string describe(std::exception_ptr error);

template <typename T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <typename T>
struct Promise : PromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;

  Task<T> get_return_object() noexcept;
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  template <typename U>
  void return_value(U&& value) {
    result.template emplace<1>(std::forward<U>(value));
  }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct Promise<void> : PromiseBase {
  std::exception_ptr error;

  Task<void> get_return_object() noexcept;
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) noexcept : m_handle(h) {}
  Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (m_handle) m_handle.destroy();
      m_handle = std::exchange(other.m_handle, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (m_handle) m_handle.destroy();
  }

  bool valid() const noexcept { return static_cast<bool>(m_handle); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return !handle || handle.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() { return handle.promise().take(); }
    };
    return Awaiter{m_handle};
  }

 private:
  Handle m_handle;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// A fire-and-forget coroutine: starts at once and frees itself when done.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportError("Uncaught", std::current_exception()); }
  };
};

inline Detached runDetached(Task<void> task, std::string source) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportError(source, std::current_exception());
  }
}
}  // namespace detail

// Starts a task now (it runs synchronously up to its first suspension) and
// lets it finish on its own. An escaping exception is reported under `source`.
inline void spawn(Task<void> task, std::string source = "Uncaught") {
  detail::runDetached(std::move(task), std::move(source));
}

// Runs all tasks interleaved and finishes when every one of them has finished.
// When any failed, the first failure (in list order) is rethrown afterwards;
// a failing task never stops the others.
Task<void> whenAll(std::vector<Task<void>> tasks);

}  // namespace lumbra::async
