// lumbra-bundle-bench generate DIR [FILES] [MEGABYTES]
//   Writes a web-application-like tree (scripts, styles, pages; text that
//   compresses about as well as real ones) of FILES files and MEGABYTES in all.
// lumbra-bundle-bench ensure ARCHIVE [RUNS [SIGNATURE]]
//   Serves ARCHIVE from the demo platform on loopback and times the shell's
//   first-download ensure (HEAD, GET over HTTPS, with SIGNATURE the
//   signature's GET and its check with the build's publisher key, decode and
//   write, swap in) RUNS times, each from an empty bundle directory; then
//   times the
//   installation alone from memory. Prints "ensure_ms MEDIAN" and
//   "install_ms MEDIAN". Run it with XDG_DATA_HOME pointing at a scratch
//   directory: the bundle is written there.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/entry/app_services.h"
#include "app/entry/local_server_identity.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/store/bundle_archive.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "toolkit/async/run.h"
#include "tools/demo_platform/demo_server.h"

namespace fs = std::filesystem;
using namespace lumbra;

namespace {

// The services as the program makes them (never freed, like the program's).
AppServices& services() {
  static auto* s = new AppServices(loadLocalServerIdentity());
  return *s;
}

int generate(const fs::path& dir, int files, double megabytes) {
  static const char* words[] = {"function", "return",   "const",  "let",   "await",   "async", "this",  "lesson",
                                "course",   "progress", "render", "state", "props",   "value", "index", "module",
                                "export",   "import",   "from",   "class", "extends", "null",  "true",  "false",
                                "new",      "if",       "else",   "for",   "of",      "=>",    "{",     "}",
                                "(",        ")",        ";",      "=",     "+",       "===",   "div",   "span"};
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
  const auto total = static_cast<std::size_t>(megabytes * 1024 * 1024);
  const std::size_t average = total / static_cast<std::size_t>(files);
  std::uniform_int_distribution<std::size_t> sizeOf(average / 5, average * 9 / 5);
  static const char* kinds[] = {".js", ".css", ".html", ".json", ".svg"};
  std::size_t written = 0;
  for (int i = 0; i < files; ++i) {
    std::size_t size = i + 1 == files ? (total > written ? total - written : average) : sizeOf(rng);
    fs::path path = dir / ("chunk-" + std::to_string(i % 40)) / ("part-" + std::to_string(i) + kinds[i % 5]);
    if (i == 0) path = dir / "index.html";
    fs::create_directories(path.parent_path());
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size) {
      text += words[pick(rng)];
      text += (rng() % 9 == 0) ? '\n' : ' ';
      if (rng() % 7 == 0) text += std::to_string(rng() % 100000);
    }
    text.resize(size);
    std::ofstream(path, std::ios::binary) << text;
    written += size;
  }
  std::printf("generated %d files, %.1f MB in %s\n", files, written / 1048576.0, dir.c_str());
  return 0;
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int ensureRuns(const fs::path& archivePath, int runs, const char* signaturePath) {
  auto archive = readAll(archivePath);
  if (archive.empty()) {
    std::fprintf(stderr, "cannot read %s\n", archivePath.c_str());
    return 1;
  }
  async::runUntilDone(services().crypto.init());
  auto& store = services().storage;
  async::runUntilDone(store.init());

  demo::DemoServer server(services().identity);
  server.start();
  server.setBundle("bench.zip", archive, "\"bench\"");
  // Without a signature, as a build without a publisher key installs.
  SdkManager withoutKey(store, "");
  if (signaturePath) server.setBundle("bench.zip.minisig", readAll(signaturePath), "\"bench-signature\"");
  SdkBundle bundle{.id = "bench",
                   .mainFile = "index.html",
                   .localPath = "static-sdk-assets/bench",
                   .remotePath = "bench.zip",
                   .remoteCdnUrl = server.baseUrl() + "/bundles/"};
  SdkManager& manager = signaturePath ? services().sdks : withoutKey;
  const fs::path dir = *manager.bundleDir(bundle);

  std::vector<double> ensureMs;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(dir);
    fs::remove(store.recordPath(StorageArea::Global, "sdk-etag-bench"));
    auto start = std::chrono::steady_clock::now();
    bool ok = async::runUntilDone(manager.ensure(bundle));
    ensureMs.push_back(msSince(start));
    if (!ok) {
      std::fprintf(stderr, "ensure failed\n");
      return 1;
    }
  }
  std::vector<double> installMs;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(dir);
    auto start = std::chrono::steady_clock::now();
    installBundleArchive(archive.data(), archive.size(), dir, StaleCleanup::Remove);
    installMs.push_back(msSince(start));
  }
  std::printf("ensure_ms %.2f\ninstall_ms %.2f\n", median(ensureMs), median(installMs));
  fs::remove_all(dir);
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "generate" && argc >= 3)
      return generate(argv[2], argc > 3 ? std::stoi(argv[3]) : 2000, argc > 4 ? std::stod(argv[4]) : 20.0);
    if (mode == "ensure" && argc >= 3)
      return ensureRuns(argv[2], argc > 3 ? std::stoi(argv[3]) : 5, argc > 4 ? argv[4] : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumbra-bundle-bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s generate DIR [FILES] [MEGABYTES] | ensure ARCHIVE [RUNS [SIGNATURE]]\n", argv[0]);
  return 2;
}
