// Cost of the two ciphers: the store/log cipher (AES-256-CBC + base64) and
// the media cipher (AES-CTR of the stream session registry).
#include <string>

#include <benchmark/benchmark.h>

#include "app/entry/app_services.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

// The services as the program makes them (never freed, like the program's).
AppServices& services() {
  static auto* s = new AppServices(LocalIdentity::generate());
  return *s;
}

Bytes filled(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

void ensureInit() {
  static bool done = [] {
    async::runUntilDone(services().crypto.init());
    services().streams.putSession("aes128", filled(16), filled(16));
    return true;
  }();
  (void)done;
}

void BM_EncryptString(benchmark::State& state) {
  ensureInit();
  const std::string text(static_cast<std::size_t>(state.range(0)), 'l');
  for (auto _ : state) benchmark::DoNotOptimize(services().crypto.encryptString(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptString)->Arg(100)->Arg(64 << 10)->Arg(512 << 10);

void BM_DecryptString(benchmark::State& state) {
  ensureInit();
  const std::string cipher =
      services().crypto.encryptString(std::string(static_cast<std::size_t>(state.range(0)), 'l'));
  for (auto _ : state) benchmark::DoNotOptimize(services().crypto.decryptString(cipher));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptString)->Arg(100)->Arg(64 << 10)->Arg(512 << 10);

// Whole segments, a new cipher each (DECRYPT_SEGMENT).
void BM_DecryptSegment(benchmark::State& state) {
  ensureInit();
  const Bytes data = filled(static_cast<std::size_t>(state.range(0)));
  const std::optional<std::string> name = "https://cdn.example/v/seg___12.ts?token=x";
  for (auto _ : state) benchmark::DoNotOptimize(services().streams.decryptSegment("aes128", name, data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptSegment)->Arg(16 << 10)->Arg(1 << 20);

// One seekable decryptor fed buffer after buffer, as /decrypt-audio streams a
// range; the figure compare_aes_ctr.sh sets against `openssl speed`.
void BM_CtrDecryptor(benchmark::State& state) {
  ensureInit();
  Bytes buffer = filled(static_cast<std::size_t>(state.range(0)));
  auto decryptor = services().streams.seekableDecryptor("aes128", 0);
  for (auto _ : state) {
    decryptor->process(buffer.data(), buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CtrDecryptor)->Arg(16)->Arg(16 << 10);

// Opening a decryptor at an offset (once per requested range).
void BM_SeekableDecryptorOpen(benchmark::State& state) {
  ensureInit();
  std::uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(services().streams.seekableDecryptor("aes128", offset));
    offset += 4096;
  }
}
BENCHMARK(BM_SeekableDecryptorOpen);

}  // namespace
}  // namespace lumbra

BENCHMARK_MAIN();
