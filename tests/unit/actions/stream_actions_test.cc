/*
 * Tests the actions that open a decryption stream, decrypt segments with it and dispose of it. The
 * helpers here encrypt known bytes with AES-128 in counter mode, and the actions must return the
 * same bytes as base64. INIT_STREAM has to come first, because every later action finds the key
 * and IV through the stream id it answers. Segments arrive in the message, from a file in the
 * download area or from a small HTTP server run by the test.
 */
#include <openssl/evp.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/entry/action_registry.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/store/local_storage_service.h"
#include "base/base64.h"
#include "base/hex.h"
#include "support/fake_bridge_page.h"
#include "support/test_http_server.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using lumbra::test::TestHttpServer;
using lumbra::test::TestRequest;
using lumbra::test::TestResponse;

namespace {

constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";
// Upper-case digits here and lower-case ones in the IV: the answer must echo both exactly as sent.
const std::string kKeyHex = "000102030405060708090A0B0C0D0E0F";
const std::string kIvHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Encrypts with the library directly, independently of the code under test. Counter mode adds no
// padding, so the output is as long as the input and no final step is needed. Key and IV must be
// 16 bytes each, as their lengths are not checked.
Bytes ctr(const Bytes& key, const Bytes& iv, const Bytes& data) {
  Bytes out(data.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
  int n = 0;
  if (!data.empty()) EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes ivForSegment(std::uint64_t index) {
  Bytes iv = hexDecode(kIvHex);
  // Overwrites the last eight bytes with the index, highest byte first, and keeps the first eight.
  // Index 12 gives f0 to f7, then seven zero bytes, then 0c.
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(index >> (8 * i));
  return iv;
}

class StreamActions : public ::testing::Test {
 protected:
  void SetUp() override {
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(lumbra::testing::services().storage.init());
  }
  Json call(const std::string& action, Json payload) {
    Json message{{"action", action}, {"payload", std::move(payload)}};
    return async::runUntilDone(handler->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame)));
  }
  // Opens a stream with the shared key and IV; at() throws if the answer has no id, which stops
  // the test there.
  std::string open() {
    Json answer = call("INIT_STREAM", Json{{"assetId", "lesson1"}, {"keyHex", kKeyHex}, {"ivHex", kIvHex}});
    return answer.at("streamId").get<std::string>();
  }
  std::shared_ptr<lumbra::testing::FakeBridgePage> page = std::make_shared<lumbra::testing::FakeBridgePage>();
  std::shared_ptr<BridgeHandler> handler =
      BridgeHandler::create(page, {}, buildActionTable(lumbra::testing::services()));
  Bytes key = hexDecode(kKeyHex);
  // Not a multiple of the 16-byte block (six blocks and four bytes), so a partial last block is
  // covered too.
  Bytes plain = Bytes(100, 0x5a);
};

TEST_F(StreamActions, InitStreamGivesDistinctIdsAndEchoesTheKeys) {
  async::ScopedFakeClock clock;
  Json first = call("INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", kKeyHex}, {"ivHex", kIvHex}});
  // Moves the time on between the two calls, so the ids are compared for streams opened at
  // different moments.
  clock->advance(std::chrono::milliseconds(1));
  Json second = call("INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", kKeyHex}, {"ivHex", kIvHex}});
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["keyHex"], kKeyHex);
  EXPECT_EQ(first["ivHex"], kIvHex);
  EXPECT_NE(first["streamId"], second["streamId"]);
  // rfind from position 0 matches only at the start, so this checks that the id begins with the
  // asset id and an underscore.
  EXPECT_EQ(first["streamId"].get<std::string>().rfind("a_", 0), 0u);
  EXPECT_TRUE(lumbra::testing::services().streams.hasSession(first["streamId"]));
  EXPECT_TRUE(lumbra::testing::services().streams.hasSession(second["streamId"]));

  EXPECT_EQ(call("INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", kKeyHex}}),
            Json({{"success", false}, {"error", "Missing assetId, keyHex, or ivHex"}}));
  // An odd number of digits and characters that are not hex digits.
  for (const char* bad : {"abc", "zz"})
    EXPECT_EQ(call("INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", bad}, {"ivHex", kIvHex}})["success"], false);
}

// Only a non-negative integer replaces the end of the IV. A string, a negative number, a
// floating-point 2.0 and an absent index all fall back to the IV the stream was opened with.
TEST_F(StreamActions, DecryptSegmentChoosesTheIvFromAnIntegerIndexOnly) {
  std::string id = open();
  struct Case {
    Json index;
    Bytes iv;
  };
  const Case cases[] = {
      {0, ivForSegment(0)},    {12, ivForSegment(12)},   {"3", hexDecode(kIvHex)},
      {-1, hexDecode(kIvHex)}, {2.0, hexDecode(kIvHex)}, {nullptr, hexDecode(kIvHex)},
  };
  for (const auto& c : cases) {
    // Encrypted with the IV the action is expected to choose. Counter mode does not notice a wrong
    // IV, so the comparison of the bytes below is the real check, not the success flag.
    Bytes encrypted = ctr(key, c.iv, plain);
    Json payload{{"streamId", id}, {"encryptedData", base64Encode(encrypted)}};
    // The null row stands for leaving the key out.
    if (!c.index.is_null()) payload["segmentIndex"] = c.index;
    Json answer = call("DECRYPT_SEGMENT", payload);
    ASSERT_EQ(answer["success"], true) << c.index;
    EXPECT_EQ(base64DecodeBytes(answer["data"].get<std::string>()), plain) << c.index;
  }
  // An empty segment is valid data; only a missing key is an error.
  EXPECT_EQ(call("DECRYPT_SEGMENT", Json{{"streamId", id}, {"encryptedData", ""}}),
            Json({{"success", true}, {"data", ""}}));
  EXPECT_EQ(call("DECRYPT_SEGMENT", Json{{"streamId", "gone"}, {"encryptedData", ""}})["error"],
            "Stream session not found: gone");
  EXPECT_EQ(call("DECRYPT_SEGMENT", Json{{"streamId", id}})["error"], "Missing streamId or encryptedData");
}

TEST_F(StreamActions, FetchReadsLocalFilesAndFetchesTheRest) {
  std::string id = open();
  auto dir = lumbra::testing::services().storage.areaDir(StorageArea::DownloadedFiles) / "course";
  fs::create_directories(dir);
  // No index is sent with the fetches below. The IV for segment 4 must therefore come from the
  // file name seg___4.ts.
  Bytes encrypted = ctr(key, ivForSegment(4), plain);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // action reads it.
  std::ofstream(dir / "seg___4.ts", std::ios::binary)
      .write(reinterpret_cast<const char*>(encrypted.data()), static_cast<std::streamsize>(encrypted.size()));

  Json local = call("FETCH_DECRYPTED_SEGMENT",
                    Json{{"streamId", id}, {"url", "https://localhost:4443/downloaded-files/course/seg___4.ts"}});
  ASSERT_EQ(local["success"], true) << local;
  EXPECT_EQ(base64DecodeBytes(local["data"].get<std::string>()), plain);

  // The directory itself lies in the file area but is no file, so it is reported as not found.
  const std::string dirUrl = "https://localhost:4443/downloaded-files";
  EXPECT_EQ(call("FETCH_DECRYPTED_SEGMENT", Json{{"streamId", id}, {"url", dirUrl}})["error"],
            "Local file not found: " + dirUrl);

  TestHttpServer cdn;
  std::string body(encrypted.begin(), encrypted.end());
  cdn.handle("/seg___4.ts", [body](const TestRequest&) { return TestResponse::text(body); });
  cdn.handle("/empty", [](const TestRequest&) { return TestResponse::text(""); });
  cdn.handle("/missing", [](const TestRequest&) { return TestResponse::text("no", 404); });
  // 127.0.0.1 counts as local, but a path outside the file areas is fetched over HTTP.
  Json remote = call("FETCH_DECRYPTED_SEGMENT", Json{{"streamId", id}, {"url", cdn.url("/seg___4.ts?token=x")}});
  EXPECT_EQ(base64DecodeBytes(remote["data"].get<std::string>()), plain);
  // An empty body is a successful, empty segment, while the 404 below is a failure even though it
  // has a body.
  EXPECT_EQ(call("FETCH_DECRYPTED_SEGMENT", Json{{"streamId", id}, {"url", cdn.url("/empty")}}),
            Json({{"success", true}, {"data", ""}}));
  EXPECT_EQ(call("FETCH_DECRYPTED_SEGMENT", Json{{"streamId", id}, {"url", cdn.url("/missing")}})["success"], false);
  EXPECT_EQ(call("FETCH_DECRYPTED_SEGMENT", Json{{"streamId", id}})["error"], "Missing streamId or url");
}

// An unknown id succeeds, so a page may dispose of a stream twice; only a message without an id is
// refused.
TEST_F(StreamActions, DisposeIsQuietForUnknownIds) {
  std::string id = open();
  EXPECT_EQ(call("DISPOSE_STREAM", Json{{"streamId", id}}), Json({{"success", true}}));
  EXPECT_FALSE(lumbra::testing::services().streams.hasSession(id));
  EXPECT_EQ(call("DISPOSE_STREAM", Json{{"streamId", "never"}}), Json({{"success", true}}));
  EXPECT_EQ(call("DISPOSE_STREAM", Json::object()), Json({{"success", false}, {"error", "Missing streamId"}}));
}

}  // namespace
