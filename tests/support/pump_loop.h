// Driving the test thread's GMainContext while real I/O (sockets, libsoup)
// happens, also when a FakeClock stands in for the timers:
//
//   auto probe = lumbra::test::startTask(client.request(url, {}, options));
//   ASSERT_TRUE(lumbra::test::pumpUntil([&] { return server.requestCount() == 1; }));
//   fake->advance(10s);
//   ASSERT_TRUE(lumbra::test::pumpUntil([&] { return probe->done; }));
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "toolkit/async/task.h"

namespace lumbra::test {

// Iterates the thread-default main context until `done` holds or `limit` of
// real time has passed; gives whether `done` held.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Iterates the context for `duration` of real time.
void pumpFor(std::chrono::milliseconds duration);

template <typename T>
struct TaskProbe {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;

  // Rethrows the task's failure as the exception it was.
  void rethrow() const {
    if (error) std::rethrow_exception(error);
  }
};

// Starts `task` now and records how it ends.
template <typename T>
std::shared_ptr<TaskProbe<T>> startTask(async::Task<T> task) {
  auto probe = std::make_shared<TaskProbe<T>>();
  auto run = [](async::Task<T> t, std::shared_ptr<TaskProbe<T>> p) -> async::Task<void> {
    try {
      p->value.emplace(co_await std::move(t));
    } catch (...) {
      p->error = std::current_exception();
    }
    p->done = true;
  };
  async::spawn(run(std::move(task), probe));
  return probe;
}

// Runs `task` to its end on this thread's loop and gives its value; rethrows
// its failure, and throws std::runtime_error when `limit` passes first.
template <typename T>
T finishTask(async::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto probe = startTask(std::move(task));
  if (!pumpUntil([&] { return probe->done; }, limit)) throw std::runtime_error("task did not finish in time");
  probe->rethrow();
  return std::move(*probe->value);
}

}  // namespace lumbra::test
