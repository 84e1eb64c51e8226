// Cost of one store round trip for a record of about 1 KB: the save (read of
// the previous record for its "createdAt", encryption, atomic replacement with
// fsync) and the read (file read, decryption, JSON decoding).
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "app/entry/app_services.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

// The services as the program makes them (never freed, like the program's).
AppServices& services() {
  static auto* s = new AppServices(LocalIdentity::generate());
  return *s;
}

Json oneKilobyteRecord() {
  Json data = Json::object();
  for (int i = 0; i < 16; ++i) data["field" + std::to_string(i)] = std::string(48, static_cast<char>('a' + i));
  return data;
}

std::string& dataDir() {
  static std::string dir;
  return dir;
}

void setUpStore() {
  if (!dataDir().empty()) return;
  // A data directory of its own, never the user's: set before GLib reads it.
  std::string dir = (std::filesystem::temp_directory_path() / "lumbra-storage-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  dataDir() = dir;
  std::atexit([] { std::filesystem::remove_all(dataDir()); });
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  async::runUntilDone(services().crypto.init());
  async::runUntilDone(services().storage.init());
}

void BM_Save1KB(benchmark::State& state) {
  setUpStore();
  auto& store = services().storage;
  const Json data = oneKilobyteRecord();
  for (auto _ : state) async::runUntilDone(store.save(StorageArea::Projects, "bench/save", data, "etag-1"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.dump().size()));
}
BENCHMARK(BM_Save1KB)->Unit(benchmark::kMicrosecond);

void BM_Read1KB(benchmark::State& state) {
  setUpStore();
  auto& store = services().storage;
  const Json data = oneKilobyteRecord();
  async::runUntilDone(store.save(StorageArea::Projects, "bench/read", data, std::nullopt));
  for (auto _ : state) {
    auto record = async::runUntilDone(store.readJson(StorageArea::Projects, "bench/read"));
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.dump().size()));
}
BENCHMARK(BM_Read1KB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
