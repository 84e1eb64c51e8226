// Signatures in the minisign format, checked with OpenSSL alone.
//
// A public key is "Ed" || key id (8 bytes) || Ed25519 key (32 bytes), in
// Base64. A signature file has four lines:
//
//   untrusted comment: <anything>
//   Base64 of algorithm (2 bytes) || key id (8 bytes) || Ed25519 signature (64 bytes)
//   trusted comment: <text>
//   Base64 of the Ed25519 "global" signature over signature || trusted comment
//
// The algorithm is "ED" (the signature covers the BLAKE2b-512 hash of the
// message; what `minisign -S` makes) or "Ed" (legacy: it covers the message
// itself, `minisign -S -l`). Everything read here comes from the network or
// the disk, so parsing accepts any bytes and answers with what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbra::minisign {

// A signature file is a few hundred bytes; minisign itself caps the trusted
// comment at 8 KB. Larger input is refused before it is looked at.
inline constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;
inline constexpr std::size_t kMaxPublicKeyTextBytes = 4 * 1024;

enum class Status {
  Verified,
  MalformedPublicKey,  // the configured key is not a minisign public key
  MissingSignature,    // no signature file came with the message (a caller's finding)
  MalformedSignature,  // the signature file is not a minisign signature
  UnknownAlgorithm,    // neither "ED" nor "Ed"
  KeyMismatch,         // signed with another key (its key id differs)
  BadSignature,        // the message is not what was signed
  BadTrustedComment,   // the trusted comment (or its global signature) was altered
  UnreadableMessage,   // the file to check could not be read
};

// The outcome of a parse or a check: Verified, or what failed and why.
struct Verdict {
  // A verdict nobody filled in never reads as verified.
  Status status = Status::BadSignature;
  std::string detail;

  static Verdict verified() { return Verdict{Status::Verified, {}}; }

  bool ok() const { return status == Status::Verified; }
  // One line for the log, such as "wrong key: signed with key 1A2B..., expected key 3C4D...".
  std::string message() const;
};

// A short fixed name per status ("bad signature", "wrong key", ...).
std::string_view statusName(Status status);

enum class Algorithm { Prehashed /* "ED" */, Legacy /* "Ed" */ };

using KeyId = std::array<std::uint8_t, 8>;

// Key ids as minisign prints them: the 8 bytes read as a little-endian
// number in upper-case hexadecimal, without leading zeros.
std::string keyIdText(const KeyId& id);

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrustedComment;  // without "untrusted comment: "; never checked
  std::string trustedComment;    // without "trusted comment: "; trusted only once verified
  std::array<std::uint8_t, 64> globalSignature{};
};

struct ParsedPublicKey {
  std::optional<PublicKey> key;
  Verdict verdict;  // Verified when the text held a key, else MalformedPublicKey
};

struct ParsedSignature {
  std::optional<Signature> signature;
  Verdict verdict;  // Verified when the text held a signature, else
                    // MalformedSignature or UnknownAlgorithm
};

// The Base64 line of a ".pub" file, or the whole file (its "untrusted
// comment:" line is skipped). Blanks around the text are ignored.
ParsedPublicKey parsePublicKey(std::string_view text);

// The text of a ".minisig" file; LF or CRLF line ends, trailing empty lines
// allowed, nothing else after the fourth line.
ParsedSignature parseSignature(std::string_view text);

// Checks one message against one signature, fed in pieces so that a file is
// read once while it is also hashed for other checks. The key id is compared
// first, then the signature over the message, then the global signature, in
// the order minisign reports them. The legacy algorithm signs the whole
// message, so its pieces are kept until finish().
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);
  ~Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The message's total size when known in advance: a legacy signature keeps
  // the message, and then does so without growing its copy piece by piece.
  void expectBytes(std::uint64_t total);
  // The verdict; the verifier is spent afterwards (another finish() gives
  // the same verdict, update() is ignored).
  Verdict finish();

  // A key mismatch is known before any byte is read: callers may skip the read.
  bool keyMatches() const;

  static Verdict verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);
  // Streams the file (for "ED" in fixed-size pieces; "Ed" needs it whole).
  static Verdict verifyFile(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

 private:
  // The global signature's check once the message's is known; keeps the verdict.
  Verdict conclude(bool messageSigned);

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace lumbra::minisign
