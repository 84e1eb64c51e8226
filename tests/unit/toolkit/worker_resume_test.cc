#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "toolkit/async/run.h"
#include "toolkit/async/task.h"
#include "toolkit/async/worker.h"

namespace lumbra::async {
namespace {

Task<void> offload(std::atomic<bool>* workDone, std::thread::id* resumedOn) {
  auto work = runInBackground([workDone] { workDone->store(true); });
  co_await work;
  *resumedOn = std::this_thread::get_id();
}

// While the loop is not being iterated, a finished worker must still leave
// the resumption to the loop's thread instead of running it itself.
TEST(RunInBackground, ResumesOnTheLoopThreadEvenWhenTheLoopIsIdle) {
  std::atomic<bool> workDone{false};
  std::thread::id resumedOn;
  spawn(offload(&workDone, &resumedOn));
  while (!workDone) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for the worker to post (or misbehave)
  EXPECT_EQ(resumedOn, std::thread::id());
  while (resumedOn == std::thread::id()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumbra::async
