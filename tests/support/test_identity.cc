/*
 * Reads cert.pem and key.pem from the directory the build names and turns them into one
 * LocalIdentity that the whole process shares.
 */
#include "support/test_identity.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace lumbra::testing {

namespace {

std::string readPem(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("the tests' local server identity is missing: " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

const LocalIdentity& testIdentity() {
  // A failed read throws out of the initialiser and leaves the static unset, so the next call
  // tries again.
  static const LocalIdentity identity = [] {
    const std::filesystem::path dir = LUMBRA_TEST_IDENTITY_DIR;
    return LocalIdentity::fromPem(readPem(dir / "cert.pem"), readPem(dir / "key.pem"));
  }();
  return identity;
}

}  // namespace lumbra::testing
