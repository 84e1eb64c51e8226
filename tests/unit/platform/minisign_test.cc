// minisign signatures: what the real minisign program signs verifies, and
// every way a signature, its trusted comment or the message can be altered
// is refused with the reason that names it.
#include "app/platform/crypto/minisign.h"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace lumbra::minisign {
namespace {

namespace fs = std::filesystem;
using lumbra::testing::readText;
using lumbra::testing::runProgram;
using lumbra::testing::writeText;

// The build supplies the program's path as a macro. SetUpTestSuite stops on an empty one, so a
// machine without minisign gets a clear message instead of a failed launch.
const std::string kMinisign = LUMBRA_MINISIGN_PROGRAM;

// The span points into the caller's text and copies nothing, so the text must outlive the use of
// the result.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Packs three bytes into a 24-bit group and emits four 6-bit digits, with '=' where the input ran
// out. The single byte 0x4D makes the group 0x4D0000, whose first digits are 19 and 16, so the
// result is "TQ==".
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Splits at '\n' and leaves a '\r' in place. A final line end opens no further part: "a\nb\n" and
// "a\nb" both give two parts, while "a\n\n" gives "a" and an empty part.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Ends every part with '\n', the last included, so joined(lines(text)) returns the same text if it
// ended in a line end. Tests that swap one part rely on the others staying the same byte for byte.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& p : parts) text += p + "\n";
  return text;
}

// The signature line rebuilt from its parts, so a test can forge any of them.
std::string signatureLine(std::string_view algorithm, const KeyId& keyId, const std::array<std::uint8_t, 64>& sig) {
  // The raw order is fixed: two algorithm letters, eight key id bytes, 64 signature bytes. Those
  // 74 bytes become 100 Base64 characters, the last of them one '='.
  std::vector<std::uint8_t> raw(algorithm.begin(), algorithm.end());
  raw.insert(raw.end(), keyId.begin(), keyId.end());
  raw.insert(raw.end(), sig.begin(), sig.end());
  return base64(raw);
}

// Holds two key pairs, "a" and "b", and one message file that the tests of a suite share through
// static members. Tests may add files to the directory but must leave the keys and the message as
// they are, since later tests sign and verify with them.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(kMinisign.empty()) << "minisign is not installed (scripts/install-deps.sh installs it)";
    s_dir = lumbra::testing::freshDirectory("minisign");
    for (const char* name : {"a", "b"}) {
      auto pub = s_dir / (std::string(name) + ".pub");
      auto key = s_dir / (std::string(name) + ".key");
      // -W creates the secret key without a password, so neither this run nor the later signing
      // runs stop to ask for one.
      auto run = runProgram({kMinisign, "-G", "-W", "-p", pub.string(), "-s", key.string()});
      ASSERT_EQ(run.exitCode, 0) << "minisign -G failed";
    }
    s_message = s_dir / "bundle.zip";
    std::string content;
    // The standard fixes the output of mt19937, so seed 17 gives the same 300000 bytes on every
    // run. They cover arbitrary byte values, so the file helpers must not treat the message as
    // text.
    std::mt19937 random(17);
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(random() & 0xFF);
    writeText(s_message, content);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a parse
  // failure the test is already marked as failed, and the default key lets it run on without
  // reading an empty optional.
  static PublicKey key(const char* name) {
    auto parsed = parsePublicKey(readText(s_dir / (std::string(name) + ".pub")));
    EXPECT_TRUE(parsed.key) << parsed.verdict.message();
    return parsed.key.value_or(PublicKey{});
  }

  // minisign's own signature of `file` with key `name`; legacy adds -l.
  static std::string sign(const fs::path& file, const char* name, Algorithm algorithm,
                          const std::string& trustedComment = "timestamp:1700000000\tfile:bundle.zip") {
    // The signature path depends on the file alone, so signing the same file again replaces the
    // earlier signature. Removing the old one first means a failed run cannot pass off a previous
    // signature, perhaps by the other key, as its own.
    auto sigFile = fs::path(file.string() + ".minisig");
    fs::remove(sigFile);
    std::vector<std::string> args{kMinisign, "-S",          "-s", (s_dir / (std::string(name) + ".key")).string(),
                                  "-m",      file.string(), "-x", sigFile.string(),
                                  "-t",      trustedComment};
    // Without -l the signature covers a hash of the message and carries the letters "ED"; with it
    // the message itself is signed under "Ed".
    if (algorithm == Algorithm::Legacy) args.push_back("-l");
    auto run = runProgram(args);
    EXPECT_EQ(run.exitCode, 0) << "minisign -S failed";
    return readText(sigFile);
  }

  // Gives one verdict for both stages: the parser's if it produced no signature, otherwise the
  // verifier's. Callers can expect a Status without knowing which stage refused.
  static Verdict check(const std::string& signatureText, const PublicKey& publicKey, std::string_view message) {
    auto parsed = parseSignature(signatureText);
    if (!parsed.signature) return parsed.verdict;
    return Verifier::verify(publicKey, *parsed.signature, bytesOf(message));
  }

  static inline fs::path s_dir;
  static inline fs::path s_message;
};

// One parameter of the interop suite. PrintTo makes GoogleTest show the name in failure reports,
// where it would otherwise dump the raw bytes of the struct.
struct AlgorithmCase {
  Algorithm algorithm;
  const char* name;
  friend void PrintTo(const AlgorithmCase& c, std::ostream* os) { *os << c.name; }
};

class MinisignInteropTest : public MinisignTest, public ::testing::WithParamInterface<AlgorithmCase> {};

// Runs one signature through the three ways of feeding a message: whole from memory, read from the
// file, and in pieces through update and finish. All three must accept it, or the routes hash or
// collect the message differently.
TEST_P(MinisignInteropTest, WhatMinisignSignsVerifiesInMemoryStreamedAndInPieces) {
  const auto algorithm = GetParam().algorithm;
  // Tabs and a space sit inside the comment on purpose: the parser must return it exactly, without
  // the "trusted comment: " prefix and without splitting or trimming the fields.
  const std::string comment = "timestamp:1700000000\tfile:bundle.zip\tcourse 17";
  auto text = sign(s_message, "a", algorithm, comment);
  auto parsed = parseSignature(text);
  ASSERT_TRUE(parsed.signature) << parsed.verdict.message();
  EXPECT_EQ(parsed.signature->algorithm, algorithm);
  EXPECT_EQ(parsed.signature->trustedComment, comment);
  const auto publicKey = key("a");

  const auto message = readText(s_message);
  EXPECT_TRUE(Verifier::verify(publicKey, *parsed.signature, bytesOf(message)).ok());
  auto streamed = Verifier::verifyFile(publicKey, *parsed.signature, s_message);
  EXPECT_TRUE(streamed.ok()) << streamed.message();

  // Pieces of uneven sizes, as a download arrives.
  Verifier pieces(publicKey, *parsed.signature);
  std::size_t at = 0;
  // Steps run 1, 4, 13, 40, 121 and so on. The modulo keeps a step between 1 and 65521, so it is
  // never zero and the loop always advances; the min cuts the last piece to what is left.
  for (std::size_t step = 1; at < message.size(); step = step * 3 % 65521 + 1) {
    auto n = std::min(step, message.size() - at);
    pieces.update(std::string_view(message).substr(at, n));
    at += n;
  }
  EXPECT_TRUE(pieces.finish().ok());

  // And minisign agrees with itself on the file we checked.
  EXPECT_EQ(runProgram({kMinisign, "-V", "-q", "-p", (s_dir / "a.pub").string(), "-m", s_message.string(), "-x",
                        s_message.string() + ".minisig"})
                .exitCode,
            0);
}

TEST_P(MinisignInteropTest, EmptyMessageAndCrlfLineEndsVerify) {
  const auto algorithm = GetParam().algorithm;
  auto empty = s_dir / "empty.zip";
  writeText(empty, "");
  auto text = sign(empty, "a", algorithm);
  // A message of zero bytes still has a signature to check, so it must go through the same
  // verification as a longer one and succeed.
  EXPECT_TRUE(check(text, key("a"), "").ok());

  // The parser has to drop the '\r' before the trusted comment is used. The global signature
  // covers that comment, so a carriage return left on its end would make a good file fail. Blank
  // lines at the end, in either style, are also allowed.
  std::string crlf;
  for (const auto& line : lines(text)) crlf += line + "\r\n";
  EXPECT_TRUE(check(crlf + "\r\n\n", key("a"), "").ok());
}

// Starts from one good signature and changes one thing at a time, so the reported Status can be
// traced to that change alone.
TEST_P(MinisignInteropTest, EachAlterationIsRefusedWithItsReason) {
  const auto algorithm = GetParam().algorithm;
  const auto message = readText(s_message);
  const auto text = sign(s_message, "a", algorithm);
  const auto good = parseSignature(text);
  ASSERT_TRUE(good.signature);
  const auto& sig = *good.signature;
  const auto publicKey = key("a");
  const auto parts = lines(text);
  // The four parts are the untrusted comment, the signature line, the trusted comment and the
  // global signature. The cases below replace parts 1 to 3 by index, so another count must stop
  // the test here.
  ASSERT_EQ(parts.size(), 4u);

  std::string flipped = message;
  // Flips the lowest bit of byte 150000 and keeps the length, so a check that compared sizes or
  // looked at the start alone would miss it.
  flipped[flipped.size() / 2] ^= 0x01;

  // Works on a fresh copy each time, so changes from different cases never add up.
  auto withLine = [&](std::size_t index, std::string line) {
    auto copy = parts;
    copy[index] = std::move(line);
    return joined(copy);
  };
  auto damagedGlobal = sig.globalSignature;
  damagedGlobal[10] ^= 0x40;
  auto damagedSignature = sig.signature;
  damagedSignature[5] ^= 0x02;
  // The two letters decide whether the signature is checked against the message or its hash.
  // Swapping them leaves a known algorithm and intact signature bytes, so the refusal has to come
  // from the signature check itself.
  const char* otherAlgorithm = algorithm == Algorithm::Prehashed ? "Ed" : "ED";
  const char* ownAlgorithm = algorithm == Algorithm::Prehashed ? "ED" : "Ed";
  // Another key's signature relabelled with our key id: the id matches, the signature cannot.
  auto byOther = parseSignature(sign(s_message, "b", algorithm));
  ASSERT_TRUE(byOther.signature);
  auto forgedId = withLine(1, signatureLine(ownAlgorithm, sig.keyId, byOther.signature->signature));

  // The expected reasons also pin the order of the checks. The global signature covers the
  // signature bytes as well as the comment, so a damaged signature breaks both, yet BadSignature
  // must be reported. BadTrustedComment therefore means that the message signature had already
  // passed. A foreign key id is reported as KeyMismatch before either.
  struct Case {
    const char* what;
    std::string signature;
    std::string message;
    Status expected;
  } cases[] = {
      {"one flipped byte in the message", text, flipped, Status::BadSignature},
      {"one byte cut from the message", text, message.substr(0, message.size() - 1), Status::BadSignature},
      {"signed by another key", sign(s_message, "b", algorithm), message, Status::KeyMismatch},
      {"another key's signature under our key id", forgedId, message, Status::BadSignature},
      {"damaged trusted comment", withLine(2, parts[2] + "x"), message, Status::BadTrustedComment},
      {"trusted comment replaced", withLine(2, "trusted comment: timestamp:1\tfile:evil.zip"), message,
       Status::BadTrustedComment},
      {"damaged global signature", withLine(3, base64(damagedGlobal)), message, Status::BadTrustedComment},
      {"damaged signature", withLine(1, signatureLine(ownAlgorithm, sig.keyId, damagedSignature)), message,
       Status::BadSignature},
      {"algorithm relabelled", withLine(1, signatureLine(otherAlgorithm, sig.keyId, sig.signature)), message,
       Status::BadSignature},
      {"unknown algorithm", withLine(1, signatureLine("Ex", sig.keyId, sig.signature)), message,
       Status::UnknownAlgorithm},
  };
  for (const auto& c : cases) {
    auto verdict = check(c.signature, publicKey, c.message);
    EXPECT_EQ(verdict.status, c.expected) << c.what << ": " << verdict.message();
    EXPECT_FALSE(verdict.ok()) << c.what;
  }

  // The key id mismatch names both keys as minisign prints them.
  auto other = check(sign(s_message, "b", algorithm), publicKey, message);
  EXPECT_THAT(other.message(), ::testing::HasSubstr(keyIdText(publicKey.keyId)));
  EXPECT_THAT(other.message(), ::testing::HasSubstr(keyIdText(key("b").keyId)));
  EXPECT_THAT(other.message(), ::testing::StartsWith("wrong key: "));

  // The streamed form refuses the same way.
  auto flippedFile = s_dir / "flipped.zip";
  writeText(flippedFile, flipped);
  // verifyFile takes a signature that is already parsed, so this checks the reading and verifying
  // part without the parser.
  EXPECT_EQ(Verifier::verifyFile(publicKey, sig, flippedFile).status, Status::BadSignature);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, MinisignInteropTest,
                         ::testing::Values(AlgorithmCase{Algorithm::Prehashed, "Prehashed"},
                                           AlgorithmCase{Algorithm::Legacy, "Legacy"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Also covers unused bits in Base64. The last digit before '=' holds bits that belong to no byte,
// so if it is 'Q' and the mask 0x02 turns it into 'S', the decoded bytes stay the same. Such a
// file is refused only if the decoder insists that those bits are zero.
TEST_F(MinisignTest, EverySingleByteChangeOutsideTheUntrustedCommentIsRefused) {
  const auto message = readText(s_message);
  const auto text = sign(s_message, "a", Algorithm::Prehashed);
  const auto publicKey = key("a");
  // Index of the first byte after the untrusted comment's line end, which is where protected
  // content begins.
  const std::size_t signedPart = text.find('\n') + 1;
  // Every byte of the signature line, the trusted comment and the global
  // signature, except the final line end (a trailing blank is allowed).
  for (std::size_t at = signedPart; at + 1 < text.size(); ++at) {
    // The small masks turn a character into a near neighbour, 0x20 swaps the case of a letter,
    // 0x80 leaves ASCII and 0xFF inverts all bits. Case matters in Base64, so 'a' and 'A' must not
    // be taken as equal.
    for (std::uint8_t mask : {0x01, 0x02, 0x20, 0x80, 0xFF}) {
      auto damaged = text;
      damaged[at] = static_cast<char>(damaged[at] ^ mask);
      auto verdict = check(damaged, publicKey, message);
      ASSERT_FALSE(verdict.ok()) << "byte " << at << " ^ " << int(mask) << " still verifies";
    }
  }
  // The untrusted comment is not signed: changing it changes nothing.
  auto relabelled = "untrusted comment: anything at all" + text.substr(text.find('\n'));
  EXPECT_TRUE(check(relabelled, publicKey, message).ok());
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefusedWhateverTheirBytes) {
  const auto text = sign(s_message, "a", Algorithm::Prehashed);
  const auto parts = lines(text);
  std::string random;
  std::mt19937 generator(5);
  for (int i = 0; i < 600; ++i) random += static_cast<char>(generator() & 0xFF);

  // The shortened lines stay valid Base64, so their length must be what is refused: 96 characters
  // decode to 72 bytes where 74 are needed, and 84 characters to 63 where 64 are needed. In the
  // swapped file each line decodes but has the other's size. The huge case is one byte over the
  // limit.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one line", parts[0] + "\n"},
      {"three lines", parts[0] + "\n" + parts[1] + "\n" + parts[2] + "\n"},
      {"no untrusted comment prefix", joined({"comment: x", parts[1], parts[2], parts[3]})},
      {"no trusted comment prefix", joined({parts[0], parts[1], "comment: x", parts[3]})},
      {"signature line not Base64", joined({parts[0], "not base64 at all!", parts[2], parts[3]})},
      {"signature line too short", joined({parts[0], parts[1].substr(0, 96), parts[2], parts[3]})},
      {"signature line unpadded", joined({parts[0], parts[1].substr(0, parts[1].size() - 1), parts[2], parts[3]})},
      {"global signature too short", joined({parts[0], parts[1], parts[2], parts[3].substr(0, 84)})},
      {"global signature empty", joined({parts[0], parts[1], parts[2], ""})},
      {"lines swapped", joined({parts[0], parts[3], parts[2], parts[1]})},
      {"text after the global signature", text + "extra\n"},
      {"NUL in the trusted comment", joined({parts[0], parts[1], parts[2] + std::string(1, '\0') + "x", parts[3]})},
      {"random bytes", random},
      {"huge", std::string(kMaxSignatureFileBytes + 1, 'A')},
  };
  // Parsing has to fail without a signature and with a status, so a caller that looks at either
  // one sees the failure.
  for (const auto& [what, signature] : cases) {
    auto parsed = parseSignature(signature);
    EXPECT_FALSE(parsed.signature) << what;
    EXPECT_EQ(parsed.verdict.status, Status::MalformedSignature) << what << ": " << parsed.verdict.message();
  }

  // Every truncation of a valid file: only the whole one (with or without
  // its final line end) parses.
  for (std::size_t n = 0; n < text.size() - 1; ++n)
    EXPECT_FALSE(parseSignature(text.substr(0, n)).signature) << "cut at " << n;
  // The one cut that is allowed: without its last '\n' the file still holds four complete lines.
  EXPECT_TRUE(parseSignature(text.substr(0, text.size() - 1)).signature);
}

TEST_F(MinisignTest, PublicKeysParseFromTheFileOrTheLineAndNothingElse) {
  const auto file = readText(s_dir / "a.pub");
  // at() throws if the file has fewer than two lines, which fails the test cleanly instead of
  // reading past the end.
  const auto line = lines(file).at(1);
  const auto fromFile = parsePublicKey(file);
  ASSERT_TRUE(fromFile.key) << fromFile.verdict.message();
  // The key id in the comment that minisign writes is the one we read, in
  // the same spelling.
  EXPECT_EQ(lines(file).at(0), "untrusted comment: minisign public key " + keyIdText(fromFile.key->keyId));
  // The accepted forms are the bare line, the line with spaces around it, the file with blank
  // lines after it, and a file with CRLF ends and another comment. Each must give the same key and
  // id as the original file.
  for (const std::string& form :
       {line, "  " + line + " \n", file + "\n\n", "untrusted comment: x\r\n" + line + "\r\n"}) {
    auto parsed = parsePublicKey(form);
    ASSERT_TRUE(parsed.key) << form;
    EXPECT_EQ(parsed.key->key, fromFile.key->key);
    EXPECT_EQ(parsed.key->keyId, fromFile.key->keyId);
  }

  // 42 bytes is the exact size of a public key: two letters, eight id bytes and 32 key bytes. Size
  // and encoding are right and the letters alone are wrong, since a public key carries "Ed" even
  // when signatures use "ED".
  std::vector<std::uint8_t> raw(42, 7);
  raw[0] = 'E';
  raw[1] = 'D';
  // Forty characters decode to 30 bytes, short of 42. One more "A" makes 57 characters, which is
  // no whole number of Base64 groups. Two key lines are refused rather than the first being
  // picked.
  for (const std::string& bad : {std::string(), line.substr(0, 40), line + "A", line + "\n" + line, base64(raw),
                                 std::string("untrusted comment: only a comment"), std::string(5000, 'A')}) {
    auto parsed = parsePublicKey(bad);
    EXPECT_FALSE(parsed.key) << bad;
    EXPECT_EQ(parsed.verdict.status, Status::MalformedPublicKey);
  }
}

TEST(MinisignKeyId, IsSpelledAsMinisignPrintsIt) {
  // The id is read as a little-endian number: the last byte, 0xBB, is printed first and 0x24 last,
  // in upper-case hex.
  EXPECT_EQ(keyIdText({0x24, 0x8B, 0x53, 0x43, 0x58, 0xFB, 0x5C, 0xBB}), "BB5CFB5843538B24");
  // minisign prints no leading zeros ("minisign public key 47A333DABFE8343").
  EXPECT_EQ(keyIdText({0x43, 0x83, 0xFE, 0xAB, 0x3D, 0x33, 0x7A, 0x04}), "47A333DABFE8343");
  // Zeros are dropped digit by digit across byte borders: fifteen of the sixteen digits go and "1"
  // is left.
  EXPECT_EQ(keyIdText({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
}

TEST_F(MinisignTest, AFileIsNotReadForAnotherKeyAndAMissingFileIsReported) {
  auto sig = parseSignature(sign(s_message, "b", Algorithm::Prehashed));
  ASSERT_TRUE(sig.signature);
  auto missing = s_dir / "missing.zip";
  // The file does not exist, yet the answer is KeyMismatch. The key ids must therefore be compared
  // before the file is opened, which spares reading a large file for a signature that cannot
  // match.
  EXPECT_EQ(Verifier::verifyFile(key("a"), *sig.signature, missing).status, Status::KeyMismatch);
  auto unreadable = Verifier::verifyFile(key("b"), *sig.signature, missing);
  EXPECT_EQ(unreadable.status, Status::UnreadableMessage);
  EXPECT_THAT(unreadable.message(), ::testing::HasSubstr("missing.zip"));
}

// A default Verdict counts as a failure, so a path that returns without setting one cannot be
// taken for a verified message.
TEST_F(MinisignTest, AVerdictNobodyFilledInIsNoSuccess) {
  EXPECT_FALSE(Verdict{}.ok());
  auto sig = parseSignature(sign(s_message, "a", Algorithm::Prehashed));
  ASSERT_TRUE(sig.signature);
  Verifier verifier(key("a"), *sig.signature);
  verifier.update(readText(s_message));
  // finish may be called more than once: the first call settles the verdict and later calls repeat
  // it.
  EXPECT_TRUE(verifier.finish().ok());
  // Spent: more bytes change nothing, the verdict stays.
  verifier.update(std::string_view("more"));
  EXPECT_TRUE(verifier.finish().ok());
}

}  // namespace
}  // namespace lumbra::minisign
