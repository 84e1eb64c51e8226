// Helper of bench/compare_bundle_verify.sh.
//
//   trust_driver verify PUBLIC_KEY SIGNATURE FILE   checks FILE's signature, streaming it (exit 0
//                                                   when it verifies), like
//                                                   `minisign -V -p PUBLIC_KEY -x SIGNATURE -m FILE`
//   trust_driver verify-timed ROUNDS PUBLIC_KEY SIGNATURE FILE [memory]
//                                                   the same in this process ROUNDS times (after
//                                                   one warm-up), printing the best time in ms,
//                                                   libcrypto being loaded and initialised
//                                                   already; with "memory", of the file's bytes
//                                                   held in memory, as the bundle manager checks
//                                                   a download
//   trust_driver spawn-timed ROUNDS PROGRAM ARGS...  runs PROGRAM ROUNDS times (no shell, output
//                                                   discarded) and prints the best wall time in ms;
//                                                   fails unless every run exits with 0
//   trust_driver identity COUNT DIR                 generates COUNT first-start identities under
//                                                   DIR and prints each time in milliseconds
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/platform/crypto/bundle_check.h"
#include "app/platform/crypto/minisign.h"
#include "app/platform/net/local_identity.h"

extern char** environ;

namespace {

std::string readText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int verify(const char* keyPath, const char* signaturePath, const char* file) {
  using namespace lumbra::minisign;
  auto key = parsePublicKey(readText(keyPath));
  if (!key.key) {
    std::fprintf(stderr, "%s\n", key.verdict.message().c_str());
    return 2;
  }
  auto signature = parseSignature(readText(signaturePath));
  if (!signature.signature) {
    std::fprintf(stderr, "%s\n", signature.verdict.message().c_str());
    return 2;
  }
  auto verdict = Verifier::verifyFile(*key.key, *signature.signature, file);
  if (!verdict.ok()) {
    std::fprintf(stderr, "%s\n", verdict.message().c_str());
    return 1;
  }
  return 0;
}

int verifyTimed(int rounds, const char* keyPath, const char* signaturePath, const char* file, bool inMemory) {
  const std::string bytes = inMemory ? readText(file) : std::string();
  auto once = [&] {
    if (!inMemory) return verify(keyPath, signaturePath, file);
    using namespace lumbra::minisign;
    auto key = parsePublicKey(readText(keyPath));
    auto signature = parseSignature(readText(signaturePath));
    if (!key.key || !signature.signature) return 2;
    // As the bundle manager checks a download (SdkManager::verify).
    auto message = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::optional<Verifier> verifier(std::in_place, *key.key, *signature.signature);
    verifier->expectBytes(message.size());
    return lumbra::BundleCheck::checkBytes(message, {}, std::move(verifier)).ok() ? 0 : 1;
  };
  if (once() != 0) return 1;
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (once() != 0) return 1;
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%.2f\n", best);
  return 0;
}

int spawnTimed(int rounds, char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double best = 1e9;
  int failed = 0;
  for (int i = 0; i < rounds && !failed; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failed = 1;
      break;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    return 1;
  }
  std::printf("%.2f\n", best);
  return 0;
}

int identity(int count, const char* dir) {
  for (int i = 0; i < count; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto made = lumbra::LocalIdentity::loadOrCreate(std::string(dir) + "/" + std::to_string(i));
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (made.source() != lumbra::LocalIdentity::Source::Generated || !made.storeError().empty()) {
      std::fprintf(stderr, "identity not generated and stored: %s\n", made.storeError().c_str());
      return 1;
    }
    std::printf("%.1f\n", ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
  if (mode == "verify-timed" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "memory")))
    return verifyTimed(std::stoi(argv[2]), argv[3], argv[4], argv[5], argc == 7);
  if (mode == "spawn-timed" && argc >= 4) return spawnTimed(std::stoi(argv[2]), argv + 3);
  if (mode == "identity" && argc == 4) return identity(std::stoi(argv[2]), argv[3]);
  std::fprintf(stderr,
               "usage: %s verify PUBLIC_KEY SIGNATURE FILE | verify-timed ROUNDS PUBLIC_KEY SIGNATURE FILE [memory] |\n"
               "       spawn-timed ROUNDS PROGRAM ARGS... | identity COUNT DIR\n",
               argv[0]);
  return 2;
}
