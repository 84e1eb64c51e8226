#include "toolkit/channels/channel_codec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lumbra::channels;

namespace {

ChannelValue nested(int depth) {
  ChannelValue v = 1;
  for (int i = 0; i < depth; ++i) v = ChannelList{v};
  return v;
}

ChannelBytes bytesOf(std::initializer_list<int> values) {
  ChannelBytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<ChannelValue> sampleValues() {
  ChannelMap inner{{"channelId", "news"}, {"imageUrl", ""}};
  ChannelMap deviceInfo{{"arch", "x86_64"},
                        {"activeCPUs", 8},
                        {"memorySize", 17179869184LL},
                        {"systemGUID", nullptr},
                        {"cpuFrequency", 0},
                        {"nested", inner},
                        {"ratio", 0.25},
                        {"flags", ChannelList{true, false}}};
  ChannelBytes allBytes(256);
  for (int i = 0; i < 256; ++i) allBytes[i] = static_cast<std::uint8_t>(i);
  return {
      ChannelValue(),
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      0.0,
      -0.0,
      3.141592653589793,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::denorm_min(),
      "",
      "wakelock_channel",
      "Grüße, 日本語, emoji \xF0\x9F\x98\x80",
      std::string("nul\0inside", 10),
      std::string(300, 'x'),  // length needs two bytes
      ChannelBytes{},
      allBytes,
      ChannelList{},
      ChannelList{1, "two", 3.0, nullptr, ChannelList{ChannelMap{}}},
      ChannelMap{},
      deviceInfo,
      nested(CodecLimits::kMaxDepth),
  };
}

}  // namespace

TEST(ChannelCodec, ValuesRoundTripExactly) {
  for (const auto& value : sampleValues()) {
    SCOPED_TRACE(value.debugString().substr(0, 200));
    ChannelBytes encoded = encodeValue(value);
    EXPECT_EQ(decodeValue(encoded), value);
  }
  // Key order survives, not just the set of entries.
  ChannelMap ordered{{"z", 1}, {"a", 2}, {"m", 3}};
  ChannelValue back = decodeValue(encodeValue(ordered));
  std::vector<std::string> keys;
  for (const auto& e : back.map()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  // NaN is not equal to itself; its bits must come back all the same.
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(decodeValue(encodeValue(nan)).real()));
}

TEST(ChannelCodec, WireFormatIsTheDocumentedOne) {
  EXPECT_EQ(encodeValue(nullptr), bytesOf({0x00}));
  EXPECT_EQ(encodeValue(true), bytesOf({0x02}));
  EXPECT_EQ(encodeValue(1), bytesOf({0x03, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encodeValue("hi"), bytesOf({0x05, 2, 'h', 'i'}));
  EXPECT_EQ(encodeValue(std::string(300, 'a')).size(), 1u + 2u + 300u);
  EXPECT_EQ(encodeValue(ChannelMap{{"k", false}}), bytesOf({0x08, 1, 1, 'k', 0x01}));
  EXPECT_EQ(encodeMethodCall("m", nullptr), bytesOf({0x05, 1, 'm', 0x00}));
  EXPECT_TRUE(encodeReply(MethodReply::notImplemented()).empty());
  EXPECT_EQ(encodeReply(MethodReply::success(false)), bytesOf({0x00, 0x01}));
  EXPECT_EQ(encodeReply(MethodReply::error({"c", std::nullopt, {}})), bytesOf({0x01, 0x05, 1, 'c', 0x00, 0x00}));
}

TEST(ChannelCodec, CallsAndRepliesRoundTrip) {
  MethodCall call = decodeMethodCall(encodeMethodCall("getDisplayCount", ChannelMap{{"a", 1}}));
  EXPECT_EQ(call.method, "getDisplayCount");
  EXPECT_EQ(call.arguments, ChannelValue(ChannelMap{{"a", 1}}));

  MethodReply ok = decodeReply(encodeReply(MethodReply::success(42)));
  ASSERT_EQ(ok.kind(), MethodReply::Kind::Success);
  EXPECT_EQ(ok.value(), ChannelValue(42));

  MethodError error{"apns-token-not-set", "no token", ChannelMap{{"retry", false}}};
  MethodReply failed = decodeReply(encodeReply(MethodReply::error(error)));
  ASSERT_EQ(failed.kind(), MethodReply::Kind::Error);
  EXPECT_EQ(failed.error(), error);
  EXPECT_EQ(failed.error().describe(), "apns-token-not-set: no token");

  EXPECT_EQ(decodeReply({}).kind(), MethodReply::Kind::NotImplemented);
}

// Every strict prefix of a valid message is a truncated one.
TEST(ChannelCodec, EveryTruncationIsRejected) {
  std::vector<ChannelBytes> messages;
  for (const auto& value : sampleValues()) messages.push_back(encodeValue(value));
  for (const auto& message : messages) {
    for (std::size_t n = 0; n < message.size(); ++n) {
      // A copy of exactly n bytes: reading past it is reading past the heap block.
      ChannelBytes prefix(message.begin(), message.begin() + n);
      EXPECT_THROW(decodeValue(prefix), ChannelCodecError) << "prefix " << n << " of " << message.size();
    }
  }
  ChannelBytes call = encodeMethodCall("enableWakelock", ChannelMap{{"x", "y"}});
  for (std::size_t n = 0; n < call.size(); ++n) {
    EXPECT_THROW(decodeMethodCall(std::span(call.data(), n)), ChannelCodecError);
  }
  ChannelBytes reply = encodeReply(MethodReply::error({"code", "message", 7}));
  for (std::size_t n = 1; n < reply.size(); ++n) {
    EXPECT_THROW(decodeReply(std::span(reply.data(), n)), ChannelCodecError);
  }
}

TEST(ChannelCodec, MalformedBuffersAreRejected) {
  struct Case {
    const char* what;
    ChannelBytes bytes;
  };
  ChannelBytes tooDeep;
  for (int i = 0; i <= CodecLimits::kMaxDepth; ++i) tooDeep.insert(tooDeep.end(), {0x07, 0x01});
  tooDeep.push_back(0x00);
  const Case cases[] = {
      {"unknown tag", bytesOf({0x09})},
      {"tag 0xFF", bytesOf({0xFF})},
      {"trailing bytes", bytesOf({0x00, 0x00})},
      {"length not shortest", bytesOf({0x05, 0x81, 0x00, 'a'})},
      {"length of six bytes", bytesOf({0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"length beyond 32 bits", bytesOf({0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"string beyond the buffer", bytesOf({0x05, 0x7F, 'a'})},
      {"list count of four billion", bytesOf({0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"map count beyond the buffer", bytesOf({0x08, 0x05, 0x01, 'a', 0x00})},
      {"invalid UTF-8", bytesOf({0x05, 0x02, 0xC3, 0x28})},
      {"overlong UTF-8", bytesOf({0x05, 0x02, 0xC0, 0xAF})},
      {"UTF-16 surrogate", bytesOf({0x05, 0x03, 0xED, 0xA0, 0x80})},
      {"code point beyond U+10FFFF", bytesOf({0x05, 0x04, 0xF4, 0x90, 0x80, 0x80})},
      {"invalid UTF-8 key", bytesOf({0x08, 0x01, 0x01, 0xFF, 0x00})},
      {"duplicate key", bytesOf({0x08, 0x02, 0x01, 'a', 0x00, 0x01, 'a', 0x02})},
      {"nested too deeply", tooDeep},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(decodeValue(c.bytes), ChannelCodecError) << c.what;
  }

  const Case calls[] = {
      {"name not a string", bytesOf({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})},
      {"no arguments", bytesOf({0x05, 0x01, 'm'})},
      {"trailing bytes", bytesOf({0x05, 0x01, 'm', 0x00, 0x00})},
  };
  for (const auto& c : calls) EXPECT_THROW(decodeMethodCall(c.bytes), ChannelCodecError) << c.what;

  const Case replies[] = {
      {"unknown envelope", bytesOf({0x02, 0x00})},
      {"success without value", bytesOf({0x00})},
      {"error code not a string", bytesOf({0x01, 0x00, 0x00, 0x00})},
      {"error message a number", bytesOf({0x01, 0x05, 0x01, 'c', 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})},
      {"error without details", bytesOf({0x01, 0x05, 0x01, 'c', 0x00})},
  };
  for (const auto& c : replies) EXPECT_THROW(decodeReply(c.bytes), ChannelCodecError) << c.what;
}

// Random damage to valid messages: decoding either succeeds or throws the
// codec's error; anything else (a crash, another exception) fails the test.
TEST(ChannelCodec, DamagedMessagesNeverEscapeTheCodecError) {
  std::mt19937 rng(20240611);
  std::vector<ChannelBytes> messages;
  for (const auto& value : sampleValues()) {
    ChannelBytes m = encodeValue(value);
    if (m.size() < 4096) messages.push_back(std::move(m));
  }
  for (int round = 0; round < 20000; ++round) {
    ChannelBytes m = messages[rng() % messages.size()];
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips && !m.empty(); ++i) m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0 && !m.empty()) m.resize(rng() % m.size());
    try {
      (void)decodeValue(m);
    } catch (const ChannelCodecError&) {
    }
  }
}

TEST(ChannelCodec, EncodingRefusesWhatDecodingWouldRefuse) {
  EXPECT_THROW(encodeValue(std::string("\xFF")), ChannelCodecError);
  EXPECT_THROW(encodeValue(ChannelMap{{"\xC0\x80", 1}}), ChannelCodecError);
  EXPECT_THROW(encodeValue(nested(CodecLimits::kMaxDepth + 1)), ChannelCodecError);
  EXPECT_THROW(encodeMethodCall("bad\xFF", nullptr), ChannelCodecError);
}

TEST(ChannelValue, AccessorsCheckTheType) {
  ChannelValue v = ChannelMap{{"count", 3}, {"name", "x"}};
  EXPECT_EQ(v.find("count")->integer(), 3);
  EXPECT_DOUBLE_EQ(v.find("count")->real(), 3.0);
  EXPECT_THROW(v.find("name")->integer(), ChannelTypeError);
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(ChannelValue(5).find("count"), nullptr);
  EXPECT_EQ(v.textAt("name"), "x");
  EXPECT_EQ(v.textAt("count"), std::nullopt) << "a number is no text";
  EXPECT_EQ(v.textAt("missing"), std::nullopt);
  EXPECT_EQ(ChannelValue("x").textAt("name"), std::nullopt);
  ChannelMap m;
  m.set("a", 1);
  m.set("a", 2);  // replaces in place
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.find("a")->integer(), 2);
  EXPECT_EQ(ChannelValue("text").type(), ChannelType::String);  // not bool
}
