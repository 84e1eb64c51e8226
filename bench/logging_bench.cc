// What one log call costs its caller: formatting plus the buffer append, with
// the flush delay already pending (the usual case) and while a flush is
// writing on its worker. Disk work is never inside the timed part, and the
// buffer is emptied between batches without being written.
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "toolkit/async/run.h"
#include "toolkit/log/logger.h"

namespace lumbra {
namespace {

CryptoService& cipher() {
  static auto* crypto = new CryptoService();
  return *crypto;
}

// The store being measured; replaced by settle() (old ones are never freed:
// their posted work may still be pending).
LogStore* g_store = nullptr;

LogStore& store() { return *g_store; }

constexpr int kBatch = 200;  // lines per timed batch: stays well below the 32,768-character flush

void waitIdle() {
  async::drainLoop();
  while (store().busy()) g_main_context_iteration(nullptr, TRUE);
}

// Empties the buffer without writing it: the benchmark measures the callers'
// side, not the disk.
void settle() {
  waitIdle();
  g_store = new LogStore(cipher());
  installLogSink(g_store);
  async::runUntilDone(store().init());
  waitIdle();
}

enum class Background { DelayPending, FlushRunning };

enum class Call { Logger, AppendOnly };

void logBatches(benchmark::State& state, Background background, Call call) {
  const Logger log("FileServer");
  const std::string line = logTimestamp() + " FileServer [INF] GET /sdk/main.js 200 (12 ms)";
  for (auto _ : state) {
    settle();
    log.info("warm-up line that arms the flush delay");
    if (background == Background::FlushRunning) {
      async::spawn(store().flush());  // its worker now encrypts and writes
    }
    const auto start = std::chrono::steady_clock::now();
    if (call == Call::Logger) {
      for (int i = 0; i < kBatch; ++i) log.info("GET /sdk/main.js 200 (12 ms)");
    } else {
      for (int i = 0; i < kBatch; ++i) store().append(line);
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  settle();
  // Seconds per call (printed with an SI prefix, e.g. "95n").
  state.counters["per_call"] =
      benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A whole Logger call: time stamp, formatting and the store.
void BM_LogCall_DelayPending(benchmark::State& state) { logBatches(state, Background::DelayPending, Call::Logger); }
void BM_LogCall_FlushRunning(benchmark::State& state) { logBatches(state, Background::FlushRunning, Call::Logger); }
// The store's share alone: a finished line into the buffer.
void BM_Append_DelayPending(benchmark::State& state) { logBatches(state, Background::DelayPending, Call::AppendOnly); }
void BM_Append_FlushRunning(benchmark::State& state) { logBatches(state, Background::FlushRunning, Call::AppendOnly); }
// The time stamp alone (part of every call).
void BM_LogTimestamp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(logTimestamp());
}
BENCHMARK(BM_LogCall_DelayPending)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_LogCall_FlushRunning)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_Append_DelayPending)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_Append_FlushRunning)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_LogTimestamp);

}  // namespace
}  // namespace lumbra

int main(int argc, char** argv) {
  // Logs go to a private directory, never the user's.
  char dir[] = "/tmp/lumbra-logging-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("XDG_DATA_HOME", dir, 1);
  setenv("TMPDIR", dir, 1);
  benchmark::Initialize(&argc, argv);
  lumbra::async::runUntilDone(lumbra::cipher().init());
  lumbra::g_store = new lumbra::LogStore(lumbra::cipher());
  lumbra::installLogSink(lumbra::g_store);
  lumbra::async::runUntilDone(lumbra::store().init());
  benchmark::RunSpecifiedBenchmarks();
  lumbra::waitIdle();
  std::filesystem::remove_all(dir);
  return 0;
}
