// Costs of the native channels: one call from the library to a program
// channel and back (encode, the C hand-over both ways, decode), and codec
// throughput for a large bytes value.
#include <benchmark/benchmark.h>

#include "app/platform/native/native_channels.h"
#include "toolkit/async/run.h"
#include "toolkit/channels/abi_messenger.h"
#include "toolkit/channels/channel_codec.h"
#include "toolkit/channels/host_messenger.h"
#include "toolkit/channels/method_channel.h"

using namespace lumbra;
using namespace lumbra::channels;

namespace {

ChannelValue smallMap() { return ChannelMap{{"channelId", "lessons"}, {"id", 7}, {"enabled", true}, {"ratio", 0.5}}; }

struct Endpoints {
  HostMessenger hub;
  std::shared_ptr<AbiMessenger> library = std::make_shared<AbiMessenger>(hub.abi());
  Endpoints() {
    MethodChannel(hub.host(), "bench_channel").setMethodCallHandler([](const MethodCall& call, MethodResponder out) {
      out.success(call.arguments);
    });
  }
};

void BM_ChannelRoundTrip(benchmark::State& state) {
  Endpoints e;
  MethodChannel channel(*e.library, "bench_channel");
  ChannelValue args = smallMap();
  for (auto _ : state) {
    bool ok = false;
    channel.invokeMethod(
        "echo", args, [&](MethodReply reply, std::exception_ptr) { ok = reply.kind() == MethodReply::Kind::Success; });
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ChannelRoundTrip)->Unit(benchmark::kMicrosecond);

// The same through the library's helper, as every caller makes it (a task).
void BM_CallNativeRoundTrip(benchmark::State& state) {
  Endpoints e;
  installNativeMessenger(e.library);
  ChannelValue args = smallMap();
  for (auto _ : state) {
    NativeResult r = async::runUntilDone(callNative("bench_channel", "echo", args));
    benchmark::DoNotOptimize(r);
  }
  installNativeMessenger(nullptr);
}
BENCHMARK(BM_CallNativeRoundTrip)->Unit(benchmark::kMicrosecond);

ChannelValue oneMegabyte() {
  ChannelBytes bytes(1 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

void BM_EncodeBytes1MB(benchmark::State& state) {
  ChannelValue value = oneMegabyte();
  for (auto _ : state) {
    ChannelBytes out = encodeValue(value);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_EncodeBytes1MB);

void BM_DecodeBytes1MB(benchmark::State& state) {
  ChannelBytes encoded = encodeValue(oneMegabyte());
  for (auto _ : state) {
    ChannelValue v = decodeValue(encoded);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_DecodeBytes1MB);

// A 1 MB text: the UTF-8 check is on the path.
void BM_DecodeString1MB(benchmark::State& state) {
  ChannelBytes encoded = encodeValue(std::string(1 << 20, 'a'));
  for (auto _ : state) {
    ChannelValue v = decodeValue(encoded);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_DecodeString1MB);

}  // namespace

BENCHMARK_MAIN();
