#include "base/startup_trace.h"

#include <glib.h>

#include <array>

namespace lumbra::startup_trace {

namespace {

// Enough for every mark the program makes before it has read its command
// line; later ones beyond it are dropped rather than allocated for.
constexpr std::size_t kKeptMarks = 32;

struct Kept {
  std::int64_t at;
  const char* step;
};

struct State {
  bool decided = false;
  Sink sink = nullptr;
  std::array<Kept, kKeptMarks> kept{};
  std::size_t keptCount = 0;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void install(Sink sink) {
  State& s = state();
  if (s.decided) return;
  s.decided = true;
  s.sink = sink;
  if (sink)
    for (std::size_t i = 0; i < s.keptCount; ++i) sink(s.kept[i].at, s.kept[i].step);
  s.keptCount = 0;
}

Sink installed() { return state().sink; }

void mark(const char* step) {
  State& s = state();
  if (s.decided) {
    if (s.sink) s.sink(g_get_monotonic_time(), step);
    return;
  }
  // Kept by pointer: the steps are string literals.
  if (s.keptCount < kKeptMarks) s.kept[s.keptCount++] = {g_get_monotonic_time(), step};
}

}  // namespace lumbra::startup_trace
