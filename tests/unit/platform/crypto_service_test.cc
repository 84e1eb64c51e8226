/*
 * Checks the service that encrypts texts and JSON documents to Base64 and back, along with the
 * Base64 and UTF-8 helpers. Ciphertexts are compared with a separate OpenSSL computation, so an
 * error made alike in encrypting and decrypting still shows. The tests share one service object
 * per process: the uninitialised case has to run before the fixture's suite set-up calls init.
 */
#include "app/platform/crypto/crypto_service.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "lumbra/build_settings.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

// An independent AES-256-CBC of `text` under the key and IV the pass phrase
// should give: hex characters 0-31 and 32-47 of its SHA-256, taken as bytes.
std::string referenceCiphertext(std::string_view passphrase, std::string_view text) {
  unsigned char digest[32];
  EVP_Digest(passphrase.data(), passphrase.size(), digest, nullptr, EVP_sha256(), nullptr);
  // 64 digits and a terminator. Each snprintf writes two digits and a NUL that the next one
  // overwrites; the last NUL lands in hex[64].
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The characters themselves are the key bytes, not the values they spell: 32 characters fill the
  // 256-bit key and the next 16 the IV. The last 16 are unused.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<unsigned char*>(hex),
                     reinterpret_cast<unsigned char*>(hex + 32));
  // Padding adds 1 to 16 bytes, so this is the most that can be written: a 16-byte text gives 32
  // bytes, a 1-byte text 16.
  std::string out(text.size() + 16, '\0');
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Writes the padded last block behind the n bytes already there; for a text of one byte n is 0
  // and tail 16.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return base64Encode(out);
}

TEST(CryptoServiceUninitialised, FailsWithTheInitHint) {
  // Runs first in this binary, before any test initialises the service.
  if (lumbra::testing::services().crypto.initialised()) GTEST_SKIP() << "initialised by an earlier test";
  // Caught by hand because the wording of the error is checked as well as its type.
  try {
    (void)lumbra::testing::services().crypto.encryptString("x");
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "CryptoService not initialized. Call await CryptoService.instance.init() first.");
  }
}

class CryptoServiceTest : public ::testing::Test {
 protected:
  // Runs once before the fixture's first test and drives the asynchronous init to its end, so the
  // tests can call the service directly.
  static void SetUpTestSuite() { async::runUntilDone(lumbra::testing::services().crypto.init()); }
  CryptoService& crypto = lumbra::testing::services().crypto;
};

TEST_F(CryptoServiceTest, RoundTripsTextsIncludingEmpty) {
  // The lengths matter: 16 and 10000 bytes are whole blocks and gain a full block of padding, the
  // others are filled up to the next block.
  const std::string texts[] = {"",
                               "a",
                               "exactly sixteen!",
                               "14:03:07.042 Storage [OK ] Initialized at /p\n",
                               "Grüße ✓ 日本",
                               std::string(10000, 'x')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto cipher = crypto.encryptString(text);
    // An exact comparison works because key and IV both follow from the pass phrase: the same text
    // gives the same ciphertext.
    EXPECT_EQ(cipher, referenceCiphertext(build::kCryptoPassphrase, text));
    EXPECT_EQ(crypto.decryptString(cipher), text);
  }
  // The empty text is one block of padding.
  EXPECT_EQ(base64Decode(crypto.encryptString("")).size(), 16u);
}

TEST_F(CryptoServiceTest, JsonRoundTripKeepsKeyOrder) {
  const Json doc = Json::parse(R"({"createdAt":1,"updatedAt":2,"etag":null,"data":{"z":1,"a":[true,"x"]}})");
  const auto cipher = crypto.encryptJson(doc);
  // What gets encrypted is exactly the text of dump(), with no other spacing or wrapping.
  EXPECT_EQ(crypto.decryptString(cipher), doc.dump());
  EXPECT_EQ(crypto.decryptJson(cipher), doc);
}

TEST_F(CryptoServiceTest, RefusesWhatItDidNotWrite) {
  // C3 announces a continuation byte and 28 is none. The pass phrase is the right one, so only the
  // UTF-8 check can refuse this.
  const std::string invalidUtf8 = referenceCiphertext(build::kCryptoPassphrase, "\xC3\x28 broken");
  const std::string otherKey = referenceCiphertext("Other#99", "some log line\n");
  // The 16-byte text encrypts to two blocks, the second all padding. Without it the last byte is
  // '!' (33), more than the 16 that padding can state.
  const std::string firstBlockOnly = base64Encode(base64Decode(crypto.encryptString("exactly sixteen!")).substr(0, 16));
  const std::string cases[] = {
      "not base64!",   // foreign characters
      "QUJD",          // 3 bytes: not a whole block
      firstBlockOnly,  // ends in '!' where padding belongs
      otherKey,        // another pass phrase
      invalidUtf8,     // decrypts, but is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_THROW(crypto.decryptString(c), std::runtime_error);
  }
  // This decrypts well and fails in parsing, so any standard exception is accepted.
  EXPECT_THROW(crypto.decryptJson(crypto.encryptString("{not json")), std::exception);
}

TEST(Base64, MatchesStandardAlphabetWithPadding) {
  // The last pair reaches both special characters: FB FF splits into 62, 63 and 60, which are '+',
  // '/' and '8'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain);
  }
  // In turn: too little padding, none, too much, data after padding, and a space inside.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm 9v"})
    EXPECT_THROW(base64Decode(bad), std::runtime_error) << bad;
}

TEST(Utf8, RefusesMalformedSequences) {
  // The explicit length keeps the NUL inside the text, where a plain literal would end. F4 90 80
  // 80 would be U+110000, one past the last code point.
  const std::pair<std::string, bool> cases[] = {{"plain", true},
                                                {"\xC3\xA9", true},
                                                {"\xE2\x9C\x97", true},
                                                {"\xF0\x9F\x98\x80", true},
                                                {std::string("a\0b", 3), true},
                                                {"\xC3", false},
                                                {"\xC0\xAF", false},
                                                {"\xED\xA0\x80", false},  // overlong, surrogate
                                                {"\xF4\x90\x80\x80", false},
                                                {"\xE2\x9C", false},
                                                {"\x80", false}};
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << ::testing::PrintToString(text);
}

// What isValidUtf8 accepts comes back as it is, U+0000 included; each byte
// that starts no valid sequence becomes one U+FFFD.
TEST(Utf8, MakingTextValidKeepsWhatIsValid) {
  const std::string r = "\xEF\xBF\xBD";
  // In "a\xE2\x9C" the cut-off sequence gives two replacements, one for E2 and one for 9C, so the
  // result can be longer than the input.
  const std::pair<std::string, std::string> cases[] = {{"plain", "plain"},
                                                       {std::string("a\0b", 3), std::string("a\0b", 3)},
                                                       {std::string("\0\xFF", 2), std::string("\0", 1) + r},
                                                       {"\xC3\xA9", "\xC3\xA9"},
                                                       {"a\xE2\x9C", "a" + r + r},
                                                       {"\xED\xA0\x80", r + r + r},
                                                       {"\xC0\xAFx", r + r + "x"},
                                                       {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r}};
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(makeValidUtf8(text), valid) << ::testing::PrintToString(text);
    EXPECT_TRUE(isValidUtf8(makeValidUtf8(text))) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace lumbra
