/*
 * Gives exceptions that have no awaiting caller a place to go, and joins a list of tasks into one.
 * The join shares a countdown between its runners, and the last to finish wakes the waiting
 * coroutine.
 */
#include "toolkit/async/task.h"

#include <cstdio>

#include "toolkit/async/completer.h"

namespace lumbra::async {

namespace {
ErrorReporter& reporterSlot() {
  // While this is empty, reportError prints to standard error.
  static ErrorReporter reporter;
  return reporter;
}
}  // namespace

void setErrorReporter(ErrorReporter reporter) { reporterSlot() = std::move(reporter); }

std::string describe(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void reportError(std::string_view source, std::exception_ptr error) noexcept {
  try {
    if (auto& reporter = reporterSlot()) {
      reporter(source, error);
      return;
    }
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(source.size()), source.data(), describe(error).c_str());
  } catch (...) {
    // The reporter is the last line of defence; nothing may escape it.
  }
}

namespace {
struct WhenAllState {
  size_t remaining = 0;
  std::vector<std::exception_ptr> errors;
  Completer<void> done;
};

detail::Detached runOne(Task<void> task, std::shared_ptr<WhenAllState> state, size_t index) {
  try {
    co_await std::move(task);
  } catch (...) {
    // Storing by list position, not by time of failure, lets whenAll rethrow the earliest in the
    // list.
    state->errors[index] = std::current_exception();
  }
  if (--state->remaining == 0) state->done.resolve();
}
}  // namespace

Task<void> whenAll(std::vector<Task<void>> tasks) {
  if (tasks.empty()) co_return;
  auto state = std::make_shared<WhenAllState>();
  // Set in full before any task starts: runOne runs at once, and a task that finishes without
  // suspending would otherwise bring the count to zero too early.
  state->remaining = tasks.size();
  state->errors.resize(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) runOne(std::move(tasks[i]), state, i);
  co_await state->done.wait();
  for (auto& e : state->errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace lumbra::async
