/*
 * Turns minisign key and signature text into fixed-size structs, then checks a message against
 * them. The Verifier compares key ids on construction, takes the message through update(), and
 * settles the message signature and then the global signature in finish(). Prehashed messages go
 * into a running hash, legacy ones into a buffer. The first verdict stored in the shared State is
 * final: later updates are ignored and later finishes repeat it. Parsing and checking report
 * failures as a Verdict with a status and a detail text.
 */
#include "app/platform/crypto/minisign.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "app/platform/crypto/file_pieces.h"

namespace lumbra::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm bytes, key id, then key or signature: 42 bytes make 56 Base64 characters, and the 74
// below make 100.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

Verdict fail(Status status, std::string detail) { return Verdict{status, std::move(detail)}; }

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict standard Base64 with padding: any other character, a bad length or
// non-zero bits left over in the last group refuse the text, so one value
// has exactly one spelling.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The size check above guarantees at least four characters, so looking at the second to last is
  // in range.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    for (std::size_t j = 0; j < 4; ++j) {
      // Only the counted '=' at the very end are taken as zero bits. One anywhere else goes
      // through base64Value, which gives -1, and the text is refused.
      const bool pad = last && j >= 4 - padding;
      v[j] = pad ? 0 : base64Value(static_cast<unsigned char>(text[i + j]));
      if (v[j] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(group));
    // The bytes dropped for padding must be zero. "TQ==" gives the group 0x4D0000 and decodes to
    // 0x4D; "TR==" gives 0x4D1000, which would yield the same byte, and is refused.
    if (last && padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    if (last && padding == 1 && (group & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A line without its CR of a CRLF end (minisign drops those too).
std::string_view withoutCarriageReturns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. A final LF yields one more, empty line:
// "a\n" gives "a" and "", and empty text gives a single empty line. parseSignature allows for this
// when it counts lines.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool ed25519Verify(const std::array<std::uint8_t, 32>& publicKey, std::span<const std::uint8_t> signature,
                   std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing and takes the message in
  // one call. Anything but 1 counts as failure, since OpenSSL reports errors with 0 or negative
  // values; a failed allocation also ends as false.
  bool good = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A failed check leaves an entry in the thread's error queue that would
  // otherwise surface in an unrelated later OpenSSL error message.
  ERR_clear_error();
  return good;
}

}  // namespace

std::string_view statusName(Status status) {
  switch (status) {
    case Status::Verified: return "verified";
    case Status::MalformedPublicKey: return "malformed public key";
    case Status::MissingSignature: return "missing signature";
    case Status::MalformedSignature: return "malformed signature";
    case Status::UnknownAlgorithm: return "unknown signature algorithm";
    case Status::KeyMismatch: return "wrong key";
    case Status::BadSignature: return "bad signature";
    case Status::BadTrustedComment: return "bad trusted comment";
    case Status::UnreadableMessage: return "unreadable file";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "unknown status";
}

std::string Verdict::message() const {
  std::string text(statusName(status));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::string keyIdText(const KeyId& id) {
  std::uint64_t value = 0;
  // Runs from the last byte to the first, so byte 0 ends up lowest: 01 02 followed by six zero
  // bytes becomes 0x201 and prints as "201". Sixteen digits and the terminator fill the buffer
  // exactly.
  for (std::size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  return buf;
}

ParsedPublicKey parsePublicKey(std::string_view text) {
  auto malformed = [](std::string detail) {
    return ParsedPublicKey{std::nullopt, fail(Status::MalformedPublicKey, std::move(detail))};
  };
  if (text.size() > kMaxPublicKeyTextBytes)
    return malformed("longer than " + std::to_string(kMaxPublicKeyTextBytes) + " bytes");
  std::vector<std::string_view> lines;
  for (auto line : splitLines(text)) {
    line = trimmed(line);
    if (!line.empty()) lines.push_back(line);
  }
  // The prefix is compared without its final space because the lines are already trimmed: a
  // comment line with no text has shrunk to "untrusted comment:" and must still be recognised.
  // Only the first non-blank line may be a comment; a later one counts as a second key line and is
  // refused.
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix.substr(0, kUntrustedPrefix.size() - 1)))
    lines.erase(lines.begin());
  if (lines.size() != 1) return malformed(lines.empty() ? "no key line" : "more than one key line");
  auto bytes = base64Decode(lines.front());
  if (!bytes || bytes->size() != kPublicKeyBytes)
    return malformed("the key line is not Base64 of " + std::to_string(kPublicKeyBytes) + " bytes");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return malformed("not an Ed25519 key (algorithm " + hexBytes({bytes->data(), 2}) + ")");
  PublicKey key;
  // Offsets follow the layout: 2 algorithm bytes, the key id at 2 to 9, the key at 10 to 41. The
  // length check above keeps both copies in range.
  std::copy_n(bytes->begin() + 2, key.keyId.size(), key.keyId.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return ParsedPublicKey{key, Verdict::verified()};
}

ParsedSignature parseSignature(std::string_view text) {
  auto refuse = [](Status status, std::string detail) {
    return ParsedSignature{std::nullopt, fail(status, std::move(detail))};
  };
  auto malformed = [&](std::string detail) { return refuse(Status::MalformedSignature, std::move(detail)); };
  if (text.size() > kMaxSignatureFileBytes)
    return malformed("longer than " + std::to_string(kMaxSignatureFileBytes) + " bytes");
  auto lines = splitLines(text);
  if (lines.size() < 4) return malformed("fewer than four lines");
  // A file ending in LF splits into five pieces, the last one empty, so blank extra lines have to
  // pass.
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!trimmed(lines[i]).empty()) return malformed("text after the global signature");

  Signature sig;
  auto untrusted = withoutCarriageReturns(lines[0]);
  if (!untrusted.starts_with(kUntrustedPrefix)) return malformed("the first line is not an untrusted comment");
  sig.untrustedComment = std::string(untrusted.substr(kUntrustedPrefix.size()));

  auto body = base64Decode(trimmed(lines[1]));
  if (!body || body->size() != kSignatureBytes)
    return malformed("the signature line is not Base64 of " + std::to_string(kSignatureBytes) + " bytes");
  // The two algorithms differ only in the case of the second letter, and the choice decides
  // whether the signature is checked over a hash or over the message itself.
  if ((*body)[0] == 'E' && (*body)[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else if ((*body)[0] == 'E' && (*body)[1] == 'd') {
    sig.algorithm = Algorithm::Legacy;
  } else {
    return refuse(Status::UnknownAlgorithm, "algorithm bytes " + hexBytes({body->data(), 2}));
  }
  std::copy_n(body->begin() + 2, sig.keyId.size(), sig.keyId.begin());
  std::copy_n(body->begin() + 10, sig.signature.size(), sig.signature.begin());

  // Only carriage returns are dropped here, not other blanks. The global signature covers the
  // comment's exact bytes, so trimming a trailing space would make a valid signature fail.
  auto trusted = withoutCarriageReturns(lines[2]);
  if (!trusted.starts_with(kTrustedPrefix)) return malformed("the third line is not a trusted comment");
  trusted.remove_prefix(kTrustedPrefix.size());
  // minisign reads the comment as a C string; a NUL would make it check
  // fewer bytes than are shown.
  if (trusted.find('\0') != std::string_view::npos) return malformed("the trusted comment holds a NUL byte");
  sig.trustedComment = std::string(trusted);

  auto global = base64Decode(trimmed(lines[3]));
  if (!global || global->size() != kGlobalSignatureBytes)
    return malformed("the global signature is not Base64 of " + std::to_string(kGlobalSignatureBytes) + " bytes");
  std::copy(global->begin(), global->end(), sig.globalSignature.begin());
  return ParsedSignature{std::move(sig), Verdict::verified()};
}

// An unset `verdict` means the verifier still accepts bytes. For a prehashed signature it also
// implies that `hash` is a started context, which update() and finish() use without a null check.
struct Verifier::State {
  PublicKey key;
  Signature signature;
  bool keyMatches = false;
  MdCtx hash;                         // Prehashed: BLAKE2b-512 of the message so far
  std::vector<std::uint8_t> message;  // Legacy: the message so far
  std::optional<Verdict> verdict;     // set once finished, or when hashing could not start
};

Verifier::Verifier(const PublicKey& key, const Signature& signature) : m_state(std::make_unique<State>()) {
  m_state->key = key;
  m_state->signature = signature;
  m_state->keyMatches = key.keyId == signature.keyId;
  if (!m_state->keyMatches) {
    // Storing the verdict now closes the verifier: update() drops its input and finish() returns
    // this mismatch without any signature check. The key id only selects the key; matching ids
    // prove nothing about the signature.
    m_state->verdict = fail(Status::KeyMismatch,
                            "signed with key " + keyIdText(signature.keyId) + ", expected key " + keyIdText(key.keyId));
    return;
  }
  if (signature.algorithm == Algorithm::Prehashed) {
    m_state->hash.reset(EVP_MD_CTX_new());
    if (!m_state->hash || EVP_DigestInit_ex(m_state->hash.get(), EVP_blake2b512(), nullptr) != 1) {
      ERR_clear_error();
      m_state->verdict = fail(Status::BadSignature, "BLAKE2b-512 is not available");
    }
  }
}

Verifier::~Verifier() = default;
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;

bool Verifier::keyMatches() const { return m_state && m_state->keyMatches; }

void Verifier::update(std::span<const std::uint8_t> bytes) {
  // The state is null after a move, and a stored verdict means the hash may be gone already.
  if (!m_state || m_state->verdict || bytes.empty()) return;
  if (m_state->signature.algorithm == Algorithm::Prehashed) {
    EVP_DigestUpdate(m_state->hash.get(), bytes.data(), bytes.size());
  } else {
    m_state->message.insert(m_state->message.end(), bytes.begin(), bytes.end());
  }
}

void Verifier::expectBytes(std::uint64_t total) {
  if (!m_state || m_state->verdict || m_state->signature.algorithm != Algorithm::Legacy) return;
  // The size is only a hint for the allocation: update() still grows the buffer if more bytes
  // arrive, and finish() checks what was received, not this total. Above max_size(), reserve()
  // would throw, so the hint is skipped.
  if (total <= m_state->message.max_size()) m_state->message.reserve(static_cast<std::size_t>(total));
}

void Verifier::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Verdict Verifier::finish() {
  if (!m_state) return fail(Status::BadSignature, "verifier moved from");
  if (m_state->verdict) return *m_state->verdict;
  const auto& sig = m_state->signature;
  bool messageSigned = false;
  if (sig.algorithm == Algorithm::Prehashed) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // BLAKE2b-512 gives 64 bytes, and the signature is checked over those raw bytes, not over
    // their hexadecimal text.
    messageSigned = EVP_DigestFinal_ex(m_state->hash.get(), digest.data(), &length) == 1 && length == 64 &&
                    ed25519Verify(m_state->key.key, sig.signature, {digest.data(), length});
    // The context can go because conclude() stores a verdict in either case, and that keeps later
    // calls away from it.
    m_state->hash.reset();
  } else {
    messageSigned = ed25519Verify(m_state->key.key, sig.signature, m_state->message);
    // Swapping with an empty vector releases the memory, where clear() would keep the capacity of
    // a whole message.
    std::vector<std::uint8_t>().swap(m_state->message);
  }
  return conclude(messageSigned);
}

Verdict Verifier::conclude(bool messageSigned) {
  const auto& sig = m_state->signature;
  if (!messageSigned) {
    m_state->verdict = fail(Status::BadSignature, "the signature does not match the message");
    return *m_state->verdict;
  }
  // The signed text is the 64 raw signature bytes followed directly by the comment, without its
  // prefix or line end: a 10-byte comment makes 74 bytes. This ties the comment to this one
  // signature, so it cannot be moved to another. Since the message is judged first, a file with
  // both altered reports a bad signature.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  if (!ed25519Verify(m_state->key.key, sig.globalSignature, global)) {
    m_state->verdict = fail(Status::BadTrustedComment, "the global signature does not match the trusted comment");
    return *m_state->verdict;
  }
  m_state->verdict = Verdict::verified();
  return *m_state->verdict;
}

Verdict Verifier::verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  Verifier verifier(key, signature);
  // A legacy signature covers the message itself: check it where it lies
  // instead of copying it first.
  if (signature.algorithm == Algorithm::Legacy && !verifier.m_state->verdict)
    return verifier.conclude(ed25519Verify(key.key, signature.signature, message));
  // With a key mismatch this call does nothing and finish() returns the stored verdict, for legacy
  // signatures too.
  verifier.update(message);
  return verifier.finish();
}

Verdict Verifier::verifyFile(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  Verifier verifier(key, signature);
  // Returns before the file is opened, so a wrong key is reported even when the file is missing.
  if (!verifier.keyMatches()) return verifier.finish();
  FilePieces pieces(file);
  if (pieces.isOpen()) verifier.expectBytes(pieces.size());
  // A read that fails midway has already fed part of the message, so finish() is not called: it
  // would report a bad signature instead of the unreadable file.
  if (!pieces.readAll([&](std::span<const std::uint8_t> piece) { verifier.update(piece); }))
    return fail(Status::UnreadableMessage, pieces.error());
  return verifier.finish();
}

}  // namespace lumbra::minisign
