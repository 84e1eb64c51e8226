/*
 * Checks AES-CTR sessions that are stored by id, comparing them with a separate implementation on
 * OpenSSL's EVP calls. CTR encrypts and decrypts by the same operation, so referenceCtr serves for
 * both directions. Two rules derive the starting counter from the session's IV: decryptSegment
 * puts the number from a segment name into the last eight bytes, while seekableDecryptor adds the
 * block number of an offset to them. A session must be put before use, and an unusable key or IV
 * is reported at use, not when it is put.
 */
#include "app/platform/crypto/stream_sessions.h"

#include <openssl/evp.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumbra {
namespace {

// Repeatable test bytes that wrap at 256: pattern(3, 250) is 250, 1, 8. Different seeds give
// different data.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Independent AES-CTR through the EVP legacy API, from a given counter block.
Bytes referenceCtr(const Bytes& key, const Bytes& counter, const Bytes& data) {
  // Sizes other than 16 and 24 are taken as AES-256, which reads 32 bytes from the key, so callers
  // must pass 16, 24 or 32 bytes and a 16-byte counter.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                             : key.size() == 24 ? EVP_aes_192_ctr()
                                                : EVP_aes_256_ctr();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), counter.data());
  Bytes out(data.size());
  int n = 0;
  // CTR works as a stream without padding, so this one update yields all the output and no final
  // call is needed.
  if (!data.empty()) EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Keeps the first eight bytes of the IV and appends v with its highest byte first: v = 12 ends in
// seven zero bytes and 0x0C. The IV must have at least eight bytes.
Bytes withLast8(const Bytes& iv, std::uint64_t v) {
  Bytes out(iv.begin(), iv.begin() + 8);
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  return out;
}

class StreamSessionsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* id : {"s1", "s2", "bad"}) sessions.removeSession(id);
  }
  StreamSessions sessions;
  const Bytes key = pattern(16, 1);
  const Bytes iv = pattern(16, 100);
};

TEST_F(StreamSessionsTest, PutHasRemove) {
  EXPECT_FALSE(sessions.hasSession("s1"));
  sessions.putSession("s1", key, iv);
  EXPECT_TRUE(sessions.hasSession("s1"));
  sessions.removeSession("s1");
  sessions.removeSession("s1");  // unknown id: no error
  EXPECT_FALSE(sessions.hasSession("s1"));
}

TEST_F(StreamSessionsTest, PutReplacesTheKey) {
  const Bytes data = pattern(40, 9);
  sessions.putSession("s1", pattern(16, 50), iv);
  sessions.putSession("s1", key, iv);
  // The first key differs from the second, so output that matches the second shows that the old
  // entry was replaced rather than kept.
  EXPECT_EQ(sessions.decryptSegment("s1", std::nullopt, data), referenceCtr(key, iv, data));
}

// A name counts when it holds "___", digits, a dot and an extension that ends the name or is
// followed by "?". The number then replaces the last eight IV bytes, it is not added to them.
// Without a match, or with a number that is too large, the IV is used as it is.
TEST_F(StreamSessionsTest, SegmentIvFollowsTheSegmentName) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::uint64_t> number;  // nothing: the session IV unchanged
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"https://cdn.example/v/seg___12.ts?token=x", 12},
      {"https://cdn.example/v/seg_12.ts", std::nullopt},
      {"seg___0.m4s", 0},
      {"a___7.ts?next=b___8.ts", 7},       // the first match counts
      {"a___7.ts/b___8.ts", 8},            // "___7.ts" is followed by "/"
      {"x____5.aac", 5},                   // four underscores still hold "___5"
      {"seg___12.ts#frag", std::nullopt},  // must end or be followed by "?"
      {"seg___12.", std::nullopt},
      {"seg___99999999999999999999.ts", std::nullopt},  // beyond a 64-bit integer
      {"seg___9223372036854775807.ts", 9223372036854775807ull},
  };
  const Bytes data = pattern(100, 3);
  sessions.putSession("s1", key, iv);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    const Bytes expectedIv = c.number ? withLast8(iv, *c.number) : iv;
    // Tests the rule by itself and then through decryptSegment, so a failure shows whether the
    // rule or its use is at fault.
    EXPECT_EQ(segmentIv(iv, c.name), expectedIv);
    EXPECT_EQ(sessions.decryptSegment("s1", c.name, data), referenceCtr(key, expectedIv, data));
  }
}

TEST_F(StreamSessionsTest, DecryptsEveryKeySizeAndEmptyData) {
  for (std::size_t keyLength : {16u, 24u, 32u}) {
    SCOPED_TRACE(keyLength);
    const Bytes k = pattern(keyLength, 77);
    sessions.putSession("s2", k, iv);
    // 1000 bytes are 62 full blocks and 8 bytes more, so the partial last block is covered too.
    const Bytes data = pattern(1000, 5);
    const Bytes cipher = referenceCtr(k, iv, data);
    EXPECT_EQ(sessions.decryptSegment("s2", std::nullopt, cipher), data);
    EXPECT_TRUE(sessions.decryptSegment("s2", std::nullopt, {}).empty());
  }
}

TEST_F(StreamSessionsTest, UnknownIdFailsWithItsName) {
  try {
    (void)sessions.decryptSegment("gone-42", std::nullopt, pattern(16, 0));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No active stream session for streamId: gone-42");
  }
  // The two entry points differ for an unknown id: decryptSegment throws, while this one returns
  // null, which callers must check before use.
  EXPECT_EQ(sessions.seekableDecryptor("gone-42", 0), nullptr);
}

TEST_F(StreamSessionsTest, UnusableKeyOrIvFailsEachUse) {
  const std::pair<Bytes, Bytes> cases[] = {{pattern(15, 0), iv}, {key, pattern(17, 0)}, {key, pattern(8, 0)}};
  for (const auto& [k, v] : cases) {
    // putSession takes the bad values without complaint; the error appears when they are used,
    // through either entry point.
    sessions.putSession("bad", k, v);
    EXPECT_THROW(sessions.decryptSegment("bad", std::nullopt, pattern(16, 0)), std::invalid_argument);
    EXPECT_THROW(sessions.seekableDecryptor("bad", 0), std::invalid_argument);
  }
}

TEST_F(StreamSessionsTest, AnIvLongerThanSixteenBytesFailsEveryDecryption) {
  // A segment number rebuilds the IV from its first eight bytes plus eight new ones, which would
  // turn 20 bytes into a valid 16. The names with numbers check that the wrong length is still
  // refused.
  sessions.putSession("long", key, pattern(20, 3));
  for (const std::optional<std::string>& name : {std::optional<std::string>(), std::optional<std::string>("___3.ts"),
                                                 std::optional<std::string>("https://cdn.example/seg___12.ts?token=x")})
    EXPECT_THROW(sessions.decryptSegment("long", name, pattern(32, 0)), std::invalid_argument) << name.value_or("");
  EXPECT_THROW(sessions.seekableDecryptor("long", 32), std::invalid_argument);
}

TEST_F(StreamSessionsTest, SeekableDecryptorStartsAtTheOffsetsBlock) {
  struct Case {
    Bytes iv;
    std::uint64_t offset;
    Bytes firstCounter;
  };
  const Bytes allOnes = withLast8(iv, ~std::uint64_t{0});
  Bytes lowFf = iv;
  lowFf[15] = 0xff;
  lowFf[14] = 0xff;
  Bytes lowFfAfter = lowFf;  // + 2 blocks: ..ff ff -> carries into byte 13
  lowFfAfter[15] = 0x01;
  lowFfAfter[14] = 0x00;
  // Byte 13 is 191 in this pattern, so the carry makes it 192 and goes no further.
  lowFfAfter[13] = static_cast<std::uint8_t>(lowFf[13] + 1);
  // An offset is divided by 16 to get the blocks to add. Offset 48 is three blocks, and all ones
  // plus 3 wraps to 2 in the last eight bytes.
  const Case cases[] = {
      {iv, 0, iv},
      {iv, 32, counterAtBlock(iv, 2)},
      {lowFf, 32, lowFfAfter},
      {allOnes, 16, withLast8(iv, 0)},  // carry out of byte 8 dropped; bytes 0-7 untouched
      {allOnes, 48, withLast8(iv, 2)},
  };
  // One row above takes its expected counter from counterAtBlock itself, so the sum is worked out
  // here by hand, reading bytes 8 to 15 as a big-endian number.
  EXPECT_EQ(counterAtBlock(iv, 2),
            withLast8(iv, (std::uint64_t{iv[8]} << 56 | std::uint64_t{iv[9]} << 48 | std::uint64_t{iv[10]} << 40 |
                           std::uint64_t{iv[11]} << 32 | std::uint64_t{iv[12]} << 24 | std::uint64_t{iv[13]} << 16 |
                           std::uint64_t{iv[14]} << 8 | iv[15]) +
                              2));
  const Bytes plain = pattern(4096, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(counterAtBlock(c.iv, c.offset / 16), c.firstCounter);
    sessions.putSession("s1", key, c.iv);
    // Decrypting from the offset must agree with the keystream at that offset
    // of a counter that starts at firstCounter.
    const Bytes tail(plain.begin() + static_cast<long>(c.offset), plain.end());
    const Bytes cipher = referenceCtr(key, c.firstCounter, tail);
    auto dec = sessions.seekableDecryptor("s1", c.offset);
    ASSERT_NE(dec, nullptr);
    // The first piece of 5 bytes ends inside a block, so the decryptor has to keep the other 11
    // keystream bytes for the next call.
    Bytes out(cipher.size());
    // In uneven pieces, in place for the second piece.
    dec->process(cipher.data(), out.data(), 5);
    std::copy(cipher.begin() + 5, cipher.end(), out.begin() + 5);
    dec->process(out.data() + 5, out.data() + 5, out.size() - 5);
    EXPECT_EQ(out, tail);
  }
}

TEST_F(StreamSessionsTest, SeekingAgreesWithWholeDecryption) {
  // The low half starts two steps before zero: blocks 0 and 1 use ...FE and ...FF, and block 2
  // wraps. There whole decryption carries into byte 7 while a seek drops the carry, so offsets
  // stop at 16.
  const Bytes nearWrap = withLast8(iv, ~std::uint64_t{0} - 1);
  sessions.putSession("s1", key, nearWrap);
  const Bytes plain = pattern(256, 21);
  const Bytes cipher = referenceCtr(key, nearWrap, plain);
  const Bytes whole = sessions.decryptSegment("s1", std::nullopt, cipher);
  ASSERT_EQ(whole, plain);
  // Up to the 64-bit wrap the seek rule and the running 128-bit counter agree.
  for (std::uint64_t offset : {0u, 16u}) {
    auto dec = sessions.seekableDecryptor("s1", offset);
    Bytes out(cipher.size() - offset);
    dec->process(cipher.data() + offset, out.data(), out.size());
    // Compares just the first block after the offset, which lies before the wrap for both offsets.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(plain.begin() + offset, plain.begin() + offset + 16));
  }
}

TEST_F(StreamSessionsTest, SafeFromAnotherThread) {
  sessions.putSession("s1", key, iv);
  const Bytes data = pattern(64, 1);
  const Bytes expected = referenceCtr(key, iv, data);
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!stop) {
      try {
        // The session for "s1" is put back with the same key and IV each time, so a call that
        // succeeds must give the expected bytes; anything else means a half-changed session was
        // read.
        if (sessions.decryptSegment("s1", std::nullopt, data) != expected) ++mismatches;
      } catch (const std::runtime_error&) {
        // removed for a moment by the writer
      }
    }
  });
  // "s2" comes and goes as well, so the set of sessions changes around the entry being read.
  for (int i = 0; i < 2000; ++i) {
    sessions.removeSession("s1");
    sessions.putSession("s2", key, iv);
    sessions.putSession("s1", key, iv);
    sessions.removeSession("s2");
  }
  // Must be set before join, since the reader loops until it sees the flag. After the join no
  // other thread touches the counter.
  stop = true;
  reader.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace lumbra
