// Helper of bench/compare_bundle_verify.sh.
//
//   trust_driver verify PUBLIC_KEY SIGNATURE FILE   checks FILE as the bundle manager will
//                                                   (exit 0 when it verifies), like
//                                                   `minisign -V -p PUBLIC_KEY -x SIGNATURE -m FILE`
//   trust_driver identity COUNT DIR                 generates COUNT first-start identities under
//                                                   DIR and prints each time in milliseconds
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/platform/crypto/minisign.h"
#include "app/platform/net/local_identity.h"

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
  if (mode == "identity" && argc == 4) return identity(std::stoi(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: %s verify PUBLIC_KEY SIGNATURE FILE | identity COUNT DIR\n", argv[0]);
  return 2;
}
