// Per-frame cost of the loading overlay's model: sample() runs on every frame
// while the overlay animates, so it must stay far below a frame's budget.
#include <benchmark/benchmark.h>

#include "app/ui/cubic_bezier.h"
#include "app/ui/loading_overlay_model.h"
#include "toolkit/async/clock.h"

using namespace lumbra;
using namespace std::chrono_literals;

static void BM_CubicBezierEaseOut(benchmark::State& state) {
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CubicBezier::easeOutCubic(x));
    x = x >= 1 ? 0 : x + 0.0137;
  }
}
BENCHMARK(BM_CubicBezierEaseOut);

static void BM_OverlaySampleWhileExiting(benchmark::State& state) {
  async::ScopedFakeClock clock;
  LoadingOverlayModel model({false, true}, {});
  clock->advance(3100ms);
  model.setReady(true);
  clock->advance(700ms);  // fading out: every curve is evaluated
  for (auto _ : state) benchmark::DoNotOptimize(model.sample());
}
BENCHMARK(BM_OverlaySampleWhileExiting);

BENCHMARK_MAIN();
