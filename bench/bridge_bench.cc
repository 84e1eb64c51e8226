// Costs of the bridge dispatcher: a READ of a 1 KB record from the page's
// JSON text to the answer, a BATCH_READ of 1,000 records, and DECRYPT_SEGMENT
// of a 2 MB segment against plain AES-CTR plus Base64 of the same bytes
// (printed as a ratio line after the benchmarks).
#include <glib.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "app/bridge/bridge_handler.h"
#include "app/bridge/bridge_page.h"
#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/store/local_storage_service.h"
#include "base/base64.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

// The services as the program makes them (never freed, like the program's).
AppServices& services() {
  static auto* s = new AppServices(LocalIdentity::generate());
  return *s;
}

constexpr const char* kFrame = "https://localhost:1/index.html";

class QuietPage : public BridgePage {
 public:
  void evaluateJavaScript(const std::string&) override {}
  std::optional<std::string> contentOrigin() const override { return "https://localhost:1"; }
};

std::shared_ptr<QuietPage> g_page = std::make_shared<QuietPage>();
std::shared_ptr<BridgeHandler> g_handler;

Json call(const Json& args) { return async::runUntilDone(g_handler->dispatch(args, BridgeCaller::documentAt(kFrame))); }

void setUp() {
  // A store of its own under a temporary home, never the user's.
  static std::string dir = [] {
    char tmpl[] = "/tmp/lumbra-bridge-bench.XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  g_setenv("XDG_DATA_HOME", dir.c_str(), TRUE);
  async::runUntilDone(services().crypto.init());
  async::runUntilDone(services().storage.init());
  g_handler = BridgeHandler::create(g_page, {}, buildActionTable(services()));
  Json payload = {{"text", std::string(1000, 'x')}};
  for (int i = 0; i < 1000; ++i)
    call(Json::array(
        {Json{{"action", "SAVE"}, {"path", "projects/bench/r" + std::to_string(i)}, {"payload", payload}}}));
}

void BM_ReadOneKilobyteRecord(benchmark::State& state) {
  Json args = Json::array({R"({"action":"READ","namespace":"projects","projectId":"bench","key":"r1"})"});
  for (auto _ : state) benchmark::DoNotOptimize(call(args).dump());
}
BENCHMARK(BM_ReadOneKilobyteRecord)->Unit(benchmark::kMicrosecond);

void BM_BatchReadThousandRecords(benchmark::State& state) {
  Json reads = Json::array();
  for (int i = 0; i < 1000; ++i) reads.push_back({{"path", "projects/bench/r" + std::to_string(i)}});
  Json args = Json::array({Json{{"action", "BATCH_READ"}, {"reads", reads}}.dump()});
  for (auto _ : state) benchmark::DoNotOptimize(call(args).size());
}
BENCHMARK(BM_BatchReadThousandRecords)->Unit(benchmark::kMillisecond);

const Bytes kKey(16, 0x11);
const Bytes kIv(16, 0x22);

std::string segmentPayload(std::size_t size) { return base64Encode(Bytes(size, 0x5a)); }

// Best of `rounds` timings of fn; setup runs before each, untimed.
double secondsPer(
    const std::function<void()>& fn, int rounds, const std::function<void()>& setup = [] {}) {
  setup();
  fn();
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    setup();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void decryptSegmentRatio() {
  constexpr std::size_t kSize = 2 * 1024 * 1024;
  services().streams.putSession("bench", kKey, kIv);
  const std::string encrypted = segmentPayload(kSize);
  const Json args =
      Json::array({Json{{"action", "DECRYPT_SEGMENT"},
                        {"payload", {{"streamId", "bench"}, {"encryptedData", encrypted}, {"segmentIndex", 3}}}}});
  // The page's arguments reach the dispatcher by value, as the web view hands them over.
  Json pending;
  const double viaBridge = secondsPer(
      [&] {
        benchmark::DoNotOptimize(
            async::runUntilDone(g_handler->dispatch(std::move(pending), BridgeCaller::documentAt(kFrame))));
      },
      15, [&] { pending = args; });

  // The same work done by hand: Base64 in, AES-128-CTR, Base64 out.
  const double raw = secondsPer(
      [&] {
        Bytes in = base64DecodeBytes(encrypted);
        Bytes out(in.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey.data(), kIv.data());
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(base64Encode(out));
      },
      15);
  std::printf("decrypt_segment 2 MB: bridge %.2f ms, raw %.2f ms\n", viaBridge * 1e3, raw * 1e3);
  std::printf("ratio decrypt_segment_vs_raw %.2f target >= 0.8\n", raw / viaBridge);
}

}  // namespace

int main(int argc, char** argv) {
  setUp();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  decryptSegmentRatio();
  return 0;
}
