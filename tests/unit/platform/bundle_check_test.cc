// The descriptor's "sha256" and "size" and the bundle's signature, checked
// in one pass: a matching archive passes, any mismatch is refused and named.
#include "app/platform/crypto/bundle_check.h"

#include <algorithm>
#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using lumbra::testing::readText;
using lumbra::testing::runProgram;
using lumbra::testing::writeText;
using ::testing::HasSubstr;

// Fixed when the tests are built and may be empty; signWithMinisign then fails the test instead of
// skipping it.
const std::string kMinisign = LUMBRA_MINISIGN_PROGRAM;

// A view, not a copy: the text has to outlive the span made from it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test gets a fresh directory holding bundle.zip, the same bytes in m_content and their
// digest in m_sha256. m_signature stays default-constructed until signWithMinisign is called.
class BundleCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = lumbra::testing::freshDirectory("bundle-check");
    m_file = m_dir / "bundle.zip";
    std::string content;
    // The bytes repeat every 251 positions, so the archive is the same in every run. The largest
    // product, 99999 * 7919 = 791,892,081, still fits in an int.
    for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7919 % 251);
    writeText(m_file, content);
    m_content = content;
    // The reference digest comes from coreutils, not from the code under test.
    auto run = runProgram({"/usr/bin/sha256sum", m_file.string()});
    ASSERT_EQ(run.exitCode, 0);
    // sha256sum prints the 64 hex digits first and the file name after them.
    m_sha256 = run.output.substr(0, 64);
  }

  // A minisign key pair and the archive's signature, made by minisign.
  void signWithMinisign() {
    ASSERT_FALSE(kMinisign.empty()) << "minisign is not installed (scripts/install-deps.sh installs it)";
    // Key a signs the archive; key b exists only to give a verifier that does not match. -W makes
    // keys without a password, so minisign does not stop to ask for one.
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(runProgram({kMinisign, "-G", "-W", "-p", (m_dir / (std::string(name) + ".pub")).string(), "-s",
                            (m_dir / (std::string(name) + ".key")).string()})
                    .exitCode,
                0);
    }
    // minisign puts the signature beside the archive with ".minisig" appended, which is the file
    // read next.
    ASSERT_EQ(runProgram({kMinisign, "-S", "-s", (m_dir / "a.key").string(), "-m", m_file.string()}).exitCode, 0);
    m_signature = *minisign::parseSignature(readText(m_file.string() + ".minisig")).signature;
  }

  // Call signWithMinisign first: it writes the .pub file read here and fills m_signature. The
  // signature is the one by key a whichever key is named, so "b" gives a mismatch.
  minisign::Verifier verifier(const char* keyName) const {
    auto key = minisign::parsePublicKey(readText(m_dir / (std::string(keyName) + ".pub")));
    return minisign::Verifier(*key.key, m_signature);
  }

  fs::path m_dir;
  fs::path m_file;
  std::string m_content;
  std::string m_sha256;
  minisign::Signature m_signature;
};

TEST_F(BundleCheckTest, MatchingEntriesPassAndAbsentOnesAreNotChecked) {
  // Upper-case digits must match too: the comparison of digests may not depend on letter case.
  std::string upper = m_sha256;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::uint64_t size = m_content.size();
  // An entry left as nullopt is skipped, and the last expectation, with nothing set, passes any
  // content.
  const BundleExpectation expectations[] = {
      {m_sha256, size}, {upper, size}, {m_sha256, std::nullopt}, {std::nullopt, size}, {}};
  for (const auto& expectation : expectations) {
    auto fromFile = BundleCheck::checkFile(m_file, expectation);
    EXPECT_TRUE(fromFile.ok()) << fromFile.message();
    EXPECT_EQ(fromFile.message(), "passed");
    // No verifier was handed over, so the result carries no signature outcome at all, not a failed
    // one.
    EXPECT_FALSE(fromFile.signature);
    EXPECT_TRUE(BundleCheck::checkBytes(bytesOf(m_content), expectation).ok());
  }
}

TEST_F(BundleCheckTest, MismatchesAreRefusedAndNamed) {
  const std::uint64_t size = m_content.size();
  std::string otherHash = m_sha256;
  // Replaces the last digit by another valid one, so the hash stays well formed and has to fail as
  // a mismatch, not as malformed.
  otherHash[63] = otherHash[63] == '0' ? '1' : '0';
  // `message` is only the beginning of the expected text, as the rest may quote digests. In the
  // table an empty hash is malformed, while nullopt means no check. The third member of the
  // expectation carries a size that was no number: "abc" must be refused as MalformedSize, not
  // taken as an absent size.
  struct Case {
    const char* what;
    BundleExpectation expectation;
    BundleCheckStatus status;
    const char* message;
  } cases[] = {
      {"one byte more",
       {std::nullopt, size + 1},
       BundleCheckStatus::SizeMismatch,
       "size mismatch: 100000 bytes, expected 100001"},
      {"one byte less",
       {m_sha256, size - 1},
       BundleCheckStatus::SizeMismatch,
       "size mismatch: 100000 bytes, expected 99999"},
      {"zero", {std::nullopt, 0}, BundleCheckStatus::SizeMismatch, "size mismatch: 100000 bytes, expected 0"},
      {"one digit of the hash", {otherHash, size}, BundleCheckStatus::HashMismatch, "hash mismatch: sha256 "},
      {"hash too short", {m_sha256.substr(0, 63), size}, BundleCheckStatus::MalformedHash, "malformed sha256: "},
      {"hash too long", {m_sha256 + "0", size}, BundleCheckStatus::MalformedHash, "malformed sha256: "},
      {"hash not hex", {std::string(64, 'g'), size}, BundleCheckStatus::MalformedHash, "malformed sha256: "},
      {"hash empty", {std::string(), std::nullopt}, BundleCheckStatus::MalformedHash, "malformed sha256: "},
      {"size as text",
       {m_sha256, std::nullopt, "abc"},
       BundleCheckStatus::MalformedSize,
       "malformed size: \"abc\" is not a number of bytes"},
      {"size negative", {std::nullopt, std::nullopt, "-1"}, BundleCheckStatus::MalformedSize, "malformed size: "},
      {"hash with a line break",
       {m_sha256.substr(0, 32) + "\n" + m_sha256.substr(33), std::nullopt},
       BundleCheckStatus::MalformedHash,
       "malformed sha256: "},
  };
  for (const auto& c : cases) {
    // Both entry points must agree on status and message, whether the bytes come from the file or
    // from memory.
    for (auto result :
         {BundleCheck::checkFile(m_file, c.expectation), BundleCheck::checkBytes(bytesOf(m_content), c.expectation)}) {
      EXPECT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.status, c.status) << c.what << ": " << result.message();
      EXPECT_THAT(result.message(), ::testing::StartsWith(c.message)) << c.what;
      // A hostile document cannot put a line break into the log.
      EXPECT_EQ(result.message().find('\n'), std::string::npos) << c.what;
    }
  }
  auto missing = BundleCheck::checkFile(m_dir / "missing.zip", {m_sha256, std::nullopt});
  EXPECT_EQ(missing.status, BundleCheckStatus::UnreadableFile);
  EXPECT_THAT(missing.message(), HasSubstr("missing.zip"));
  // A result nobody has filled in counts as refused, so a forgotten check cannot pass as a
  // success.
  EXPECT_FALSE(BundleCheckResult{}.ok());
}

TEST_F(BundleCheckTest, TheSignatureIsCheckedInTheSamePass) {
  signWithMinisign();
  const std::uint64_t size = m_content.size();
  auto passed = BundleCheck::checkFile(m_file, {m_sha256, size}, verifier("a"));
  EXPECT_TRUE(passed.ok()) << passed.message();
  ASSERT_TRUE(passed.signature);
  EXPECT_TRUE(passed.signature->ok());

  // With an empty expectation only the signature can fail. A signature by another key is reported
  // as KeyMismatch, apart from BadSignature, which is for the right key over changed content.
  auto wrongKey = BundleCheck::checkFile(m_file, {}, verifier("b"));
  EXPECT_EQ(wrongKey.status, BundleCheckStatus::SignatureFailed);
  EXPECT_EQ(wrongKey.signature->status, minisign::Status::KeyMismatch);
  EXPECT_THAT(wrongKey.message(), ::testing::StartsWith("wrong key: signed with key "));

  std::string flipped = m_content;
  // Flips a single bit and keeps the length at 100000, so the size check below passes and the
  // signature has to find the change. The hash is left out there because it would fail first.
  flipped[1234] ^= 0x10;
  auto flippedFile = m_dir / "flipped.zip";
  writeText(flippedFile, flipped);
  auto bad = BundleCheck::checkFile(flippedFile, {std::nullopt, size}, verifier("a"));
  EXPECT_EQ(bad.status, BundleCheckStatus::SignatureFailed);
  EXPECT_EQ(bad.signature->status, minisign::Status::BadSignature);
  EXPECT_THAT(bad.message(), ::testing::StartsWith("bad signature: "));
  EXPECT_EQ(BundleCheck::checkBytes(bytesOf(flipped), {}, verifier("a")).status, BundleCheckStatus::SignatureFailed);

  // The descriptor's checks come first: the hash names the fault before the signature does.
  EXPECT_EQ(BundleCheck::checkFile(flippedFile, {m_sha256, size}, verifier("a")).status,
            BundleCheckStatus::HashMismatch);
  // Size and key are both wrong here; the size is the one reported.
  EXPECT_EQ(BundleCheck::checkFile(m_file, {std::nullopt, size + 1}, verifier("b")).status,
            BundleCheckStatus::SizeMismatch);
}

TEST_F(BundleCheckTest, PiecesGiveTheSameResultAsTheWhole) {
  signWithMinisign();
  BundleCheck check({m_sha256, m_content.size()}, verifier("a"));
  // 977 is no multiple of SHA-256's 64-byte block, so pieces straddle block borders. 102 full
  // pieces cover 99654 bytes and substr cuts the last one to the remaining 346.
  for (std::size_t at = 0; at < m_content.size(); at += 977)
    check.update(bytesOf(std::string_view(m_content).substr(at, 977)));
  auto result = check.finish();
  EXPECT_TRUE(result.ok()) << result.message();
  // Asking a second time must give the passing result again, so finish may not use up or reset the
  // outcome.
  EXPECT_TRUE(check.finish().ok());
}

}  // namespace
}  // namespace lumbra
