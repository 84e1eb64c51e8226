// A one-shot result that a callback fills and a coroutine awaits: the bridge
// between GLib/libsoup/WebKit callbacks and Task code.
//
//   Completer<int> done;
//   startSomething([done](int v) mutable { done.resolve(v); });
//   int v = co_await done.wait();
//
// Copies share one state. Resolving twice keeps the first result. Waiters
// are resumed synchronously inside resolve(), in the order they began to
// wait, on the thread that resolves, so resolve only on the loop thread
// (workers post back first, see worker.h).
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumbra::async {

template <typename T>
class Completer {
 public:
  Completer() : m_state(std::make_shared<State>()) {}

  bool isDone() const { return m_state->value.has_value() || m_state->error; }

  void resolve(T value) {
    if (isDone()) return;
    m_state->value.emplace(std::move(value));
    wake();
  }
  void reject(std::exception_ptr error) {
    if (isDone()) return;
    m_state->error = error;
    wake();
  }

  // Awaitable by any number of coroutines.
  auto wait() const {
    struct Awaiter {
      std::shared_ptr<typename Completer::State> state;
      bool await_ready() const noexcept { return state->value.has_value() || state->error; }
      void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
      T await_resume() {
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
      }
    };
    return Awaiter{m_state};
  }

 private:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };
  void wake() {
    auto state = m_state;  // a waiter may destroy this Completer
    auto waiters = std::exchange(state->waiters, {});
    for (auto h : waiters) h.resume();
  }
  std::shared_ptr<State> m_state;
};

template <>
class Completer<void> {
 public:
  Completer() : m_inner() {}
  bool isDone() const { return m_inner.isDone(); }
  void resolve() { m_inner.resolve(true); }
  void reject(std::exception_ptr error) { m_inner.reject(error); }
  auto wait() const {
    struct Awaiter {
      decltype(std::declval<const Completer<bool>&>().wait()) inner;
      bool await_ready() const noexcept { return inner.await_ready(); }
      void await_suspend(std::coroutine_handle<> h) { inner.await_suspend(h); }
      void await_resume() { (void)inner.await_resume(); }
    };
    return Awaiter{m_inner.wait()};
  }

 private:
  Completer<bool> m_inner;
};

}  // namespace lumbra::async
