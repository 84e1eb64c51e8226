// A value with change listeners. Listeners run synchronously on set(), and
// only when the value really changes (setting the current value notifies
// nobody). A listener may remove itself or others while being notified.
#pragma once

#include <functional>
#include <map>
#include <utility>

#include "toolkit/async/clock.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra::async {

template <typename T>
class Observable {
 public:
  using ListenerId = int;
  using Listener = std::function<void(const T&)>;

  Observable() = default;
  explicit Observable(T initial) : m_value(std::move(initial)) {}

  const T& get() const { return m_value; }

  void set(T value) {
    if (value == m_value) return;
    m_value = std::move(value);
    auto snapshot = m_listeners;
    for (auto& [id, fn] : snapshot)
      if (m_listeners.count(id)) fn(m_value);
  }

  ListenerId listen(Listener fn) {
    auto id = m_nextId++;
    m_listeners.emplace(id, std::move(fn));
    return id;
  }
  void unlisten(ListenerId id) { m_listeners.erase(id); }
  std::size_t listenerCount() const { return m_listeners.size(); }

 private:
  T m_value{};
  std::map<ListenerId, Listener> m_listeners;
  ListenerId m_nextId = 1;
};

// Waits until the observable changes or the timeout passes, whichever comes
// first; gives true when it changed. The listener and the timer are removed
// afterwards. The observable must outlive the wait.
template <typename T>
Task<bool> waitForChange(Observable<T>* observable, Duration timeout) {
  Completer<bool> done;
  auto id = observable->listen([done](const T&) mutable { done.resolve(true); });
  Timer timer;
  timer.start(timeout, [done]() mutable { done.resolve(false); });
  bool changed = co_await done.wait();
  observable->unlisten(id);
  co_return changed;
}

}  // namespace lumbra::async
