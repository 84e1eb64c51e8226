// Time as the application sees it. Every timer and clock read in logic goes
// through a Clock so that tests can drive hours of timers in microseconds with
// FakeClock. The process-wide clock() is the GLib main loop's unless a test
// installs another one.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace lumbra::async {

using Duration = std::chrono::microseconds;
using namespace std::chrono_literals;

class Clock {
 public:
  using TimerId = std::uint64_t;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Expires when the clock is destroyed, so that a timer that outlives a
  // test's fake clock never touches it again.
  std::weak_ptr<void> liveness() const { return m_alive; }
  virtual SteadyTime now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Calls fn once after delay, on the loop. Returns an id for cancel(); 0 is never used.
  virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
  // Cancelling an id that has fired or was cancelled is harmless.
  virtual void cancel(TimerId id) = 0;

 private:
  std::shared_ptr<void> m_alive = std::make_shared<int>(0);
};

// The process-wide clock.
Clock& clock();
// Installs a clock for the whole process (tests); nullptr restores the real one.
void setClock(Clock* clock);

// Timers on the thread-default GLib main context.
class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
};

// A clock that moves only when told. Timers fire inside advance(), in due
// order, each seeing now() equal to its due time.
class FakeClock final : public Clock {
 public:
  FakeClock();
  SteadyTime now() const override { return m_steadyBase + m_elapsed; }
  WallTime wallNow() const override { return m_wallBase + std::chrono::duration_cast<WallTime::duration>(m_elapsed); }
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  void advance(Duration by);
  // Sets the wall-clock reading (for example a minute before midnight).
  void setWallTime(WallTime t);
  std::size_t pendingTimers() const { return m_timers.size(); }

 private:
  struct Key {
    Duration due;
    TimerId id;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  SteadyTime m_steadyBase;
  WallTime m_wallBase;
  Duration m_elapsed{0};
  TimerId m_nextId = 1;
  std::map<Key, std::function<void()>> m_timers;
  std::map<TimerId, Key> m_index;
};

// Installs a FakeClock for the lifetime of this object (tests).
class ScopedFakeClock {
 public:
  ScopedFakeClock() { setClock(&m_clock); }
  ~ScopedFakeClock() { setClock(nullptr); }
  FakeClock* operator->() { return &m_clock; }
  FakeClock& get() { return m_clock; }

 private:
  FakeClock m_clock;
};

// A cancellable timer owned by its user: destroying it cancels it, so a
// callback never runs after its owner is gone.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Replaces any running timer.
  void start(Duration delay, std::function<void()> fn);
  void startPeriodic(Duration period, std::function<void()> fn);
  void cancel();
  bool active() const { return m_id != 0; }

 private:
  void arm(Duration delay);
  Clock* m_clock = nullptr;
  std::weak_ptr<void> m_clockAlive;
  Clock::TimerId m_id = 0;
  Duration m_period{0};
  std::shared_ptr<std::function<void()>> m_fn;
};

// co_await sleepFor(5s) resumes after the delay on the process clock.
struct SleepAwaiter {
  Duration delay;
  Clock* clock;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    clock->schedule(delay, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};
inline SleepAwaiter sleepFor(Duration delay) { return SleepAwaiter{delay, &clock()}; }

}  // namespace lumbra::async
