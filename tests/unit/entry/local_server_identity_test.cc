// The local server identity the program starts with: with no identity in the
// build, this installation's own, made at the first start under the
// application support directory for its owner alone, reused afterwards and
// replaced when it cannot be trusted; and what the log says about it.
#include "app/entry/local_server_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "support/log_lines.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

class LocalServerIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!build::kTlsCertificatePem.empty()) GTEST_SKIP() << "this build is given its identity";
    lumbra::testing::crypto();
    fs::remove_all(appSupportDir());
    lumbra::testing::startFreshLog();
  }

  static fs::path file() { return appSupportDir() / LocalIdentity::kFileName; }
  static unsigned mode() {
    struct stat info {};
    ::stat(file().c_str(), &info);
    return info.st_mode & 07777;
  }
  // The identity of a start, and what it logged under "FileServer".
  static std::pair<LocalIdentity, std::vector<std::string>> start() {
    lumbra::testing::LogCapture log;
    auto identity = loadLocalServerIdentity();
    reportLocalServerIdentity(identity);
    std::vector<std::string> lines;
    for (auto& line : log.lines())
      if (line.starts_with("FileServer ")) lines.push_back(line);
    return {std::move(identity), std::move(lines)};
  }
};

// A build given its identity (LUMBRA_TLS_CERT_FILE and LUMBRA_TLS_KEY_FILE)
// uses that one as it is, and stores nothing.
TEST(GivenLocalServerIdentity, IsUsedAsTheBuildHasIt) {
  if (build::kTlsCertificatePem.empty()) GTEST_SKIP() << "this build gives no identity";
  fs::remove_all(appSupportDir());
  const auto identity = loadLocalServerIdentity();
  EXPECT_EQ(identity.source(), LocalIdentity::Source::Given);
  EXPECT_EQ(identity.certificatePem(), build::kTlsCertificatePem);
  EXPECT_TRUE(identity.file().empty());
  EXPECT_FALSE(fs::exists(appSupportDir() / LocalIdentity::kFileName));
}

TEST_F(LocalServerIdentityTest, FirstStartMakesItAndLaterStartsReuseIt) {
  auto [first, firstLines] = start();
  EXPECT_EQ(first.source(), LocalIdentity::Source::Generated);
  ASSERT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(mode(), 0600u);
  EXPECT_THAT(firstLines, ElementsAre("FileServer [INF] Local server identity created (SHA-256 " +
                                      first.sha256Fingerprint() + ")"));
  ASSERT_NE(first.certificate(), nullptr);
  ASSERT_NE(first.serverCertificate(), nullptr);

  auto [again, againLines] = start();
  EXPECT_EQ(again.source(), LocalIdentity::Source::Stored);
  EXPECT_EQ(again.certificatePem(), first.certificatePem());
  EXPECT_TRUE(g_tls_certificate_is_same(again.certificate(), first.certificate()));
  EXPECT_THAT(againLines, IsEmpty());
}

TEST_F(LocalServerIdentityTest, UntrustworthyFileIsReplaced) {
  struct Case {
    const char* name;
    void (*spoil)();
    const char* reason;
  };
  const Case cases[] = {
      {"damaged", [] { std::ofstream(file(), std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nnot base64\n"; },
       "the identity file holds no certificate"},
      {"readable by others", [] { fs::permissions(file(), fs::perms::others_read, fs::perm_options::add); },
       "the identity file is open to other users (mode 0604)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [before, beforeLines] = start();
    c.spoil();
    auto [after, lines] = start();
    EXPECT_EQ(after.source(), LocalIdentity::Source::Generated);
    EXPECT_NE(after.certificatePem(), before.certificatePem());
    EXPECT_EQ(mode(), 0600u);
    EXPECT_THAT(lines, ElementsAre(std::string("FileServer [WRN] Local server identity replaced: ") + c.reason,
                                   StartsWith("FileServer [INF] Local server identity created (SHA-256 ")));
    // What replaced it is what the next start finds.
    EXPECT_EQ(start().first.certificatePem(), after.certificatePem());
  }
}

TEST_F(LocalServerIdentityTest, IdentityThatCannotBeStoredStillServesThisStart) {
  // A directory in the identity file's place: nothing can replace it (not
  // even for root, whom file modes do not stop).
  fs::create_directories(file() / "in-the-way");
  auto [identity, lines] = start();
  EXPECT_EQ(identity.source(), LocalIdentity::Source::Generated);
  EXPECT_NE(identity.serverCertificate(), nullptr);
  EXPECT_THAT(lines,
              ElementsAre("FileServer [WRN] Local server identity replaced: the identity file is not a regular file",
                          StartsWith("FileServer [INF] Local server identity created (SHA-256 "),
                          StartsWith("FileServer [ERR] Local server identity not stored, a new one is made at "
                                     "the next start: ")));
  EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
