// Checks a downloaded bundle archive against what its descriptor promises
// (the optional "sha256" and "size" of the configuration document) and, when
// a publisher key is configured, against its minisign signature, reading the
// bytes once for all of them.
//
// The checks report in a fixed order: a malformed entry, the size, the
// SHA-256, then the signature. A file whose size is wrong is refused without
// being read.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/crypto/minisign.h"

namespace lumbra {

// What the descriptor says about the archive; an absent entry is not checked.
struct BundleExpectation {
  std::optional<std::string> sha256;  // 64 hexadecimal digits, either case
  std::optional<std::uint64_t> size;  // bytes
  // The "size" entry as the document has it, when it is there but no byte
  // count (text, negative, fractional): nothing can match it.
  std::optional<std::string> malformedSize;
};

enum class BundleCheckStatus {
  Passed,
  MalformedHash,  // "sha256" is not 64 hexadecimal digits: nothing can match it
  MalformedSize,  // "size" is not a byte count
  SizeMismatch,
  HashMismatch,
  SignatureFailed,  // see BundleCheckResult::signature
  UnreadableFile,
};

struct BundleCheckResult {
  // A result nobody filled in never reads as passed.
  BundleCheckStatus status = BundleCheckStatus::UnreadableFile;
  std::string detail;
  // The signature's verdict when one was checked (also for SignatureFailed).
  std::optional<minisign::Verdict> signature;

  bool ok() const { return status == BundleCheckStatus::Passed; }
  // One line for the log, such as "size mismatch: 1200 bytes, expected 1300".
  std::string message() const;
};

std::string_view bundleCheckStatusName(BundleCheckStatus status);

class BundleCheck {
 public:
  // `signature` is the verifier of the archive's signature when a publisher
  // key is configured; without it only the descriptor's entries are checked.
  explicit BundleCheck(BundleExpectation expectation, std::optional<minisign::Verifier> signature = std::nullopt);
  ~BundleCheck();
  BundleCheck(BundleCheck&&) noexcept;
  BundleCheck& operator=(BundleCheck&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // The result; the check is spent afterwards.
  BundleCheckResult finish();

  static BundleCheckResult checkBytes(std::span<const std::uint8_t> bytes, BundleExpectation expectation,
                                      std::optional<minisign::Verifier> signature = std::nullopt);
  static BundleCheckResult checkFile(const std::filesystem::path& file, BundleExpectation expectation,
                                     std::optional<minisign::Verifier> signature = std::nullopt);

 private:
  struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };

  BundleExpectation m_expectation;
  std::optional<std::array<std::uint8_t, 32>> m_expectedHash;
  std::optional<minisign::Verifier> m_signature;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> m_sha256;
  std::uint64_t m_size = 0;
  std::optional<BundleCheckResult> m_early;  // known before any byte: a malformed entry
};

}  // namespace lumbra
