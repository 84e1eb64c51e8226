/*
 * Checks a bundle's size, SHA-256 and signature against what is expected of it, in one pass over
 * the bytes. The constructor settles malformed expectations at once; otherwise update() feeds the
 * digest and the signature verifier together, and finish() compares the results. A decided outcome
 * is kept in m_early, after which update() ignores its input and finish() repeats that outcome.
 * The two static checks run the whole sequence for a caller with the bytes or the file at hand,
 * and the file check can answer without reading.
 */
#include "app/platform/crypto/bundle_check.h"

#include <openssl/err.h>

#include "app/platform/crypto/file_pieces.h"
#include "base/ascii.h"
#include "base/hex.h"

namespace lumbra {

namespace {

std::optional<std::array<std::uint8_t, 32>> parseSha256(std::string_view hex) {
  std::array<std::uint8_t, 32> digest{};
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int hi = hexDigitValue(hex[2 * i]);
    int lo = hexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For the pair "a3", hi is 10 and lo is 3, which gives 10 * 16 + 3 = 163.
    digest[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return digest;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The descriptor's text as it may appear in a log line: printable ASCII only,
// so a hostile document cannot forge lines of its own.
std::string printable(std::string_view text) { return printableAscii(text, 80); }

// The signature verdict stays empty here. Only finish() fills it in, so a result decided earlier
// carries none.
BundleCheckResult result(BundleCheckStatus status, std::string detail) {
  return BundleCheckResult{status, std::move(detail), std::nullopt};
}

BundleCheckResult sizeMismatch(std::uint64_t actual, std::uint64_t expected) {
  return result(BundleCheckStatus::SizeMismatch,
                std::to_string(actual) + " bytes, expected " + std::to_string(expected));
}

}  // namespace

std::string_view bundleCheckStatusName(BundleCheckStatus status) {
  switch (status) {
    case BundleCheckStatus::Passed: return "passed";
    case BundleCheckStatus::MalformedHash: return "malformed sha256";
    case BundleCheckStatus::MalformedSize: return "malformed size";
    case BundleCheckStatus::SizeMismatch: return "size mismatch";
    case BundleCheckStatus::HashMismatch: return "hash mismatch";
    case BundleCheckStatus::SignatureFailed: return "signature check failed";
    case BundleCheckStatus::UnreadableFile: return "unreadable file";
  }
  return "unknown status";
}

std::string BundleCheckResult::message() const {
  // A failed signature speaks for itself ("bad signature: ...", "wrong key: ...").
  if (status == BundleCheckStatus::SignatureFailed && signature) return signature->message();
  // A size mismatch with its detail reads "size mismatch: 10 bytes, expected 12". A signature
  // failure without a verdict is also worded here.
  std::string text(bundleCheckStatusName(status));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

BundleCheck::BundleCheck(BundleExpectation expectation, std::optional<minisign::Verifier> signature)
    : m_expectation(std::move(expectation)), m_signature(std::move(signature)) {
  // The size is looked at first, so when both values are malformed the size is the one reported.
  if (m_expectation.malformedSize) {
    std::string detail = "\"";
    detail += printable(*m_expectation.malformedSize);
    detail += "\" is not a number of bytes";
    m_early = result(BundleCheckStatus::MalformedSize, std::move(detail));
    return;
  }
  // Without an expected hash m_sha256 stays null, which is how update() and finish() know to skip
  // hashing. finish() reads m_expectedHash whenever m_sha256 is set, so the two must be set
  // together.
  if (!m_expectation.sha256) return;
  m_expectedHash = parseSha256(*m_expectation.sha256);
  if (!m_expectedHash) {
    std::string detail = "\"";
    detail += printable(*m_expectation.sha256);
    detail += "\" is not 64 hexadecimal digits";
    m_early = result(BundleCheckStatus::MalformedHash, std::move(detail));
    return;
  }
  m_sha256.reset(EVP_MD_CTX_new());
  if (!m_sha256 || EVP_DigestInit_ex(m_sha256.get(), EVP_sha256(), nullptr) != 1) {
    // OpenSSL's error queue belongs to the thread, and an entry left in it could be taken for the
    // failure of a later, unrelated call. The outcome is a mismatch, so a bundle whose hash was to
    // be checked does not pass unhashed.
    ERR_clear_error();
    m_early = result(BundleCheckStatus::HashMismatch, "SHA-256 is not available");
  }
}

BundleCheck::~BundleCheck() = default;
BundleCheck::BundleCheck(BundleCheck&&) noexcept = default;
BundleCheck& BundleCheck::operator=(BundleCheck&&) noexcept = default;

void BundleCheck::update(std::span<const std::uint8_t> bytes) {
  if (m_early || bytes.empty()) return;
  m_size += bytes.size();
  if (m_sha256) EVP_DigestUpdate(m_sha256.get(), bytes.data(), bytes.size());
  if (m_signature) m_signature->update(bytes);
}

BundleCheckResult BundleCheck::finish() {
  if (m_early) return *m_early;
  std::optional<minisign::Verdict> verdict;
  // The verdict is taken before the comparisons, so the outcome carries it even when the size or
  // the hash decides the status. The order below is size, hash, signature, and the first failure
  // wins.
  if (m_signature) verdict = m_signature->finish();
  auto outcome = [&]() -> BundleCheckResult {
    if (m_expectation.size && m_size != *m_expectation.size) return sizeMismatch(m_size, *m_expectation.size);
    if (m_sha256) {
      // The buffer has room for OpenSSL's largest digest; the comparison covers only the 32 bytes
      // of the expected hash.
      std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(m_sha256.get(), digest.data(), &length) != 1 || length != 32) {
        ERR_clear_error();
        return result(BundleCheckStatus::HashMismatch, "SHA-256 could not be computed");
      }
      if (!std::equal(m_expectedHash->begin(), m_expectedHash->end(), digest.begin()))
        return result(BundleCheckStatus::HashMismatch,
                      "sha256 " + hexText({digest.data(), length}) + ", expected " + hexText(*m_expectedHash));
    }
    if (verdict && !verdict->ok()) return result(BundleCheckStatus::SignatureFailed, verdict->detail);
    return result(BundleCheckStatus::Passed, {});
  }();
  // Moved only now, because the lambda above reads the verdict by reference.
  outcome.signature = std::move(verdict);
  m_sha256.reset();
  // The digest can be finalised only once, so a second finish() has to return this stored outcome.
  m_early = outcome;
  return outcome;
}

BundleCheckResult BundleCheck::checkBytes(std::span<const std::uint8_t> bytes, BundleExpectation expectation,
                                          std::optional<minisign::Verifier> signature) {
  BundleCheck check(std::move(expectation), std::move(signature));
  check.update(bytes);
  return check.finish();
}

BundleCheckResult BundleCheck::checkFile(const std::filesystem::path& file, BundleExpectation expectation,
                                         std::optional<minisign::Verifier> signature) {
  BundleCheck check(std::move(expectation), std::move(signature));
  // Malformed expectations are reported before the file is opened, even if it could not be read.
  if (check.m_early) return *check.m_early;
  FilePieces pieces(file);
  if (!pieces.isOpen()) return result(BundleCheckStatus::UnreadableFile, pieces.error());
  // Decided before reading: the size is the first check, and a signature by
  // another key fails whatever the bytes are when nothing else is checked.
  if (check.m_expectation.size && pieces.size() != *check.m_expectation.size)
    return sizeMismatch(pieces.size(), *check.m_expectation.size);
  if (check.m_signature && !check.m_signature->keyMatches() && !check.m_sha256) {
    // No bytes were fed, so the count is set by hand; left at 0, it would make finish() report a
    // size mismatch whenever a non-zero size is expected.
    check.m_size = pieces.size();
    return check.finish();
  }
  if (check.m_signature) check.m_signature->expectBytes(pieces.size());
  // A read that fails part way drops the half-fed check without calling finish(), so the caller
  // sees a read error and not a hash mismatch.
  if (!pieces.readAll([&](std::span<const std::uint8_t> piece) { check.update(piece); }))
    return result(BundleCheckStatus::UnreadableFile, pieces.error());
  // This compares the size again, now with the number of bytes actually fed and not the size the
  // file had on opening.
  return check.finish();
}

}  // namespace lumbra
