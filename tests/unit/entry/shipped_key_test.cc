// No private key ships: not in libApp.so or the other programs a package
// installs, and not in the Debian package when one has been built. Each
// installation makes its local server's key at its first start; a build
// that is given an identity (LUMBRA_TLS_KEY_FILE) compiles it in on purpose.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = LUMBRA_BINARY_DIR;

// PEM armour of every kind of private key: PKCS#8 ("BEGIN PRIVATE KEY",
// "BEGIN ENCRYPTED PRIVATE KEY") and the traditional forms ("BEGIN RSA
// PRIVATE KEY", "BEGIN EC PRIVATE KEY").
const std::vector<std::string> kMarkers = {"BEGIN PRIVATE KEY", "PRIVATE KEY-----"};

// The markers found in `file`, with the file's name.
std::vector<std::string> keysIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> found;
  for (const auto& marker : kMarkers)
    if (content.find(marker) != std::string::npos) found.push_back(file.string() + ": " + marker);
  return found;
}

class ShippedKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumbra::build::kTlsPrivateKeyPem.empty())
      GTEST_SKIP() << "this build is given its local server identity (LUMBRA_TLS_KEY_FILE) and compiles it in";
  }
};

TEST_F(ShippedKey, NoneInTheBuiltLibraryAndPrograms) {
  const fs::path shipped[] = {kBuild / "app" / "libApp.so", kBuild / "runner" / "Lumbra",
                              kBuild / "webext" / "liblumbra-webext.so",
                              kBuild / "tools" / "demo_platform" / "lumbra-demo-platform"};
  for (const auto& file : shipped) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(keysIn(file), std::vector<std::string>{});
  }
}

TEST_F(ShippedKey, NoneInTheDebianPackage) {
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(kBuild))
    if (entry.path().extension() == ".deb") packages.push_back(entry.path());
  if (packages.empty()) GTEST_SKIP() << "no .deb in " << kBuild << " (cpack builds one)";
  gchar* dpkgDeb = g_find_program_in_path("dpkg-deb");
  ASSERT_NE(dpkgDeb, nullptr) << "dpkg-deb is missing";
  const std::string program = dpkgDeb;
  g_free(dpkgDeb);
  for (const auto& package : packages) {
    SCOPED_TRACE(package.string());
    // Unpacked, because the package's files are compressed inside it.
    const fs::path root = fs::temp_directory_path() / ("unpacked-" + package.stem().string());
    fs::remove_all(root);
    auto run = lumbra::testing::runProgram({program, "-x", package.string(), root.string()});
    ASSERT_EQ(run.exitCode, 0);
    std::size_t files = 0;
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      ++files;
      for (auto& f : keysIn(entry.path())) found.push_back(std::move(f));
    }
    EXPECT_GT(files, 0u);
    EXPECT_EQ(found, std::vector<std::string>{});
  }
}

}  // namespace
