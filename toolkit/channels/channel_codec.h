// The standard method codec of the native channels.
//
// A value is one tag byte followed by its body:
//
//   0x00 null          0x01 false          0x02 true
//   0x03 int64         8 bytes, little-endian two's complement
//   0x04 double        8 bytes, little-endian IEEE 754
//   0x05 string        length, then that many bytes of UTF-8
//   0x06 bytes         length, then that many bytes
//   0x07 list          count, then count values
//   0x08 map           count, then count times (key length, key UTF-8, value)
//
// Lengths and counts are unsigned LEB128 of at most 5 bytes, in the shortest
// form. A method call is a string value (the method name) followed by one
// value (the arguments). A reply is 0x00 and the result value (success), or
// 0x01, a string value (code), a string-or-null value (message) and a value
// (details) (error). A reply of no bytes at all means "not implemented".
//
// Decoding never reads past the buffer and rejects, with ChannelCodecError,
// anything truncated, unknown, oversized, nested deeper than the limit, with
// duplicate map keys, invalid UTF-8 or trailing bytes. Encoding refuses what
// the other side would refuse, so a bad value fails where it was made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/channels/channel_value.h"

namespace lumbra::channels {

// What one message may hold. The other side is a different library that may
// be older or newer, so both refuse the same things.
struct CodecLimits {
  static constexpr std::size_t kMaxMessageBytes = 256u * 1024 * 1024;
  static constexpr int kMaxDepth = 64;
};

class ChannelCodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MethodCall {
  std::string method;
  ChannelValue arguments;
};

// What the native side reports when a method fails.
struct MethodError {
  std::string code;
  std::optional<std::string> message;
  ChannelValue details;

  // "code", or "code: message", for log lines.
  std::string describe() const;
  bool operator==(const MethodError&) const = default;
};

class MethodReply {
 public:
  enum class Kind { Success, Error, NotImplemented };

  static MethodReply success(ChannelValue value = {});
  static MethodReply error(MethodError error);
  static MethodReply notImplemented();

  Kind kind() const { return m_kind; }
  // The result of a success; null otherwise.
  const ChannelValue& value() const { return m_value; }
  // The error of an error reply; empty otherwise.
  const MethodError& error() const { return m_error; }

 private:
  Kind m_kind = Kind::NotImplemented;
  ChannelValue m_value;
  MethodError m_error;
};

void encodeValue(const ChannelValue& value, ChannelBytes& out);
ChannelBytes encodeValue(const ChannelValue& value);
ChannelValue decodeValue(std::span<const std::uint8_t> data);

ChannelBytes encodeMethodCall(std::string_view method, const ChannelValue& arguments);
MethodCall decodeMethodCall(std::span<const std::uint8_t> data);

// Success and error envelopes; a not-implemented reply encodes to no bytes.
ChannelBytes encodeReply(const MethodReply& reply);
MethodReply decodeReply(std::span<const std::uint8_t> data);

}  // namespace lumbra::channels
