/*
 * Exercises the coroutine toolkit: tasks, timers, observables, completers and background work.
 * Spawned tasks run at once up to their first real wait, so the tests can check state between
 * steps without pumping a loop. Time-dependent tests install a fake clock, on which timers fire
 * only through advance; the worker test uses runUntilDone because its result arrives from another
 * thread.
 */
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "toolkit/async/clock.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/observable.h"
#include "toolkit/async/run.h"
#include "toolkit/async/task.h"
#include "toolkit/async/worker.h"

using namespace lumbra::async;

namespace {

Task<int> answer(int v) { co_return v; }

Task<int> sum() {
  int a = co_await answer(20);
  int b = co_await answer(22);
  co_return a + b;
}

// The unreachable co_return makes this a coroutine. Without it, the exception would leave the call
// itself and not the awaited task.
Task<void> fails() {
  throw std::runtime_error("boom");
  co_return;
}

TEST(Task, ChainsValuesAndRethrows) {
  EXPECT_EQ(runUntilDone(sum()), 42);
  EXPECT_THROW(runUntilDone(fails()), std::runtime_error);
}

TEST(Task, SpawnReportsEscapingExceptionAsUncaught) {
  std::string source, text;
  setErrorReporter([&](std::string_view s, std::exception_ptr e) {
    source = s;
    text = describe(e);
  });
  spawn(fails());
  // The reporter captures locals by reference, so it must be removed before they go out of scope.
  setErrorReporter(nullptr);
  EXPECT_EQ(source, "Uncaught");
  EXPECT_EQ(text, "boom");
}

Task<void> sleeper(Duration d, int* stage) {
  *stage = 1;
  co_await sleepFor(d);
  *stage = 2;
}

TEST(FakeClock, TimersFireInDueOrderOnlyWhenAdvanced) {
  ScopedFakeClock fake;
  int stage = 0;
  spawn(sleeper(60s, &stage));
  EXPECT_EQ(stage, 1);
  fake->advance(59s);
  EXPECT_EQ(stage, 1);
  fake->advance(1s);
  EXPECT_EQ(stage, 2);

  std::string order;
  Timer a, b, c;
  a.start(3s, [&] { order += 'a'; });
  b.start(1s, [&] { order += 'b'; });
  c.start(2s, [&] { order += 'c'; });
  c.cancel();
  // b is due at 1s and a at 3s, so one advance gives "ba"; the cancelled c adds nothing.
  fake->advance(10s);
  EXPECT_EQ(order, "ba");
  EXPECT_EQ(fake->pendingTimers(), 0u);
}

TEST(FakeClock, PeriodicTimerAndDestructionCancels) {
  ScopedFakeClock fake;
  int ticks = 0;
  {
    Timer t;
    t.startPeriodic(3s, [&] { ++ticks; });
    fake->advance(12s);
    // A single advance fires each period it covers: 3, 6, 9 and 12 seconds.
    EXPECT_EQ(ticks, 4);
  }
  fake->advance(12s);
  EXPECT_EQ(ticks, 4);
}

TEST(Observable, NotifiesOnlyOnRealChange) {
  Observable<int> value(1);
  int calls = 0;
  auto id = value.listen([&](const int&) { ++calls; });
  value.set(1);
  value.set(2);
  value.set(2);
  EXPECT_EQ(calls, 1);
  value.unlisten(id);
  value.set(3);
  EXPECT_EQ(calls, 1);
}

Task<void> waitAndRecord(Observable<int>* v, int* result) { *result = (co_await waitForChange(v, 30s)) ? 1 : 0; }

TEST(Observable, WaitForChangeTimesOutOnTheClock) {
  ScopedFakeClock fake;
  Observable<int> value(0);
  // Starting at -1 separates a wait that has not finished from a timeout, which records 0.
  int changed = -1, timedOut = -1;
  spawn(waitAndRecord(&value, &changed));
  value.set(5);
  EXPECT_EQ(changed, 1);
  spawn(waitAndRecord(&value, &timedOut));
  fake->advance(30s);
  EXPECT_EQ(timedOut, 0);
  // The listener is removed on both outcomes, change and timeout.
  EXPECT_EQ(value.listenerCount(), 0u);
}

TEST(WhenAll, RunsEveryTaskEvenWhenOneFails) {
  Completer<void> gate;
  int finished = 0;
  // State comes in as parameters, which the coroutine frame copies; captures would stay in the
  // lambda object, which may be gone on resumption.
  auto waitGate = [](Completer<void> g, int* n) -> Task<void> {
    co_await g.wait();
    ++*n;
  };
  std::vector<Task<void>> tasks;
  tasks.push_back(fails());
  tasks.push_back(waitGate(gate, &finished));
  bool threw = false;
  auto all = [](std::vector<Task<void>> t, bool* failed) -> Task<void> {
    try {
      co_await whenAll(std::move(t));
    } catch (const std::runtime_error&) {
      *failed = true;
    }
  };
  spawn(all(std::move(tasks), &threw));
  // The first task has already failed, but whenAll holds the error back until the gated one
  // finishes.
  EXPECT_FALSE(threw);
  gate.resolve();
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(threw);
}

Task<std::thread::id> workerThreadId() {
  co_return co_await runInBackground([] { return std::this_thread::get_id(); });
}

TEST(Worker, RunsOffTheLoopAndResumesOnIt) {
  auto loopThread = std::this_thread::get_id();
  EXPECT_NE(runUntilDone(workerThreadId()), loopThread);
  // An exception thrown on the worker thread is carried back and rethrown at the co_await.
  auto thrower = []() -> Task<void> { co_await runInBackground([] { throw std::runtime_error("worker failed"); }); };
  EXPECT_THROW(runUntilDone(thrower()), std::runtime_error);
}

}  // namespace

namespace {
TEST(Completer, ResumesEveryWaiterInOrder) {
  lumbra::async::Completer<int> done;
  std::vector<int> seen;
  auto waiter = [](lumbra::async::Completer<int> c, std::vector<int>* out, int tag) -> lumbra::async::Task<void> {
    int v = co_await c.wait();
    out->push_back(tag * 100 + v);
  };
  lumbra::async::spawn(waiter(done, &seen, 1));
  lumbra::async::spawn(waiter(done, &seen, 2));
  done.resolve(7);
  // The first value stands: both waiters saw 7, giving 1 * 100 + 7 and 2 * 100 + 7.
  done.resolve(8);
  EXPECT_EQ(seen, (std::vector<int>{107, 207}));
}
}  // namespace
