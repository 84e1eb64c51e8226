/*
 * Turns channel values, method calls and replies into bytes and back. Writer appends to a caller's
 * buffer and Reader moves one offset through a span; both recurse over lists and maps with the
 * depth passed along. The public functions at the end compose these primitives: encoders finish
 * with checkSize, and decoders of non-empty input finish with expectEnd, so a message is accepted
 * only when it is consumed entirely. Failures leave as ChannelCodecError.
 */
#include "toolkit/channels/channel_codec.h"

#include <cstring>
#include <unordered_set>

#include "base/utf8.h"

namespace lumbra::channels {

namespace {

enum Tag : std::uint8_t {
  kNull = 0x00,
  kFalse = 0x01,
  kTrue = 0x02,
  kInt64 = 0x03,
  kDouble = 0x04,
  kString = 0x05,
  kBytes = 0x06,
  kList = 0x07,
  kMap = 0x08,
};

enum Envelope : std::uint8_t { kSuccessEnvelope = 0x00, kErrorEnvelope = 0x01 };

constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;

// ---- encoding ----

class Writer {
 public:
  explicit Writer(ChannelBytes& out) : m_out(out) {}

  void byte(std::uint8_t b) { m_out.push_back(b); }

  void fixed64(std::uint64_t v) {
    std::uint8_t buf[8];
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
    m_out.insert(m_out.end(), buf, buf + 8);
  }

  // Writes seven bits per byte, lowest group first, with the high bit set while more follow. For
  // example 300 becomes 0xAC 0x02: the low seven bits 0x2C plus 0x80, then 300 >> 7 = 2. The check
  // up front also makes the narrowing to 32 bits lossless.
  void length(std::size_t n) {
    if (n > kMaxLength || n > CodecLimits::kMaxMessageBytes) {
      throw ChannelCodecError("channel value too large to encode");
    }
    auto v = static_cast<std::uint32_t>(n);
    while (v >= 0x80) {
      m_out.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    m_out.push_back(static_cast<std::uint8_t>(v));
  }

  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + n);
  }

  // Writes length and bytes without a tag. Map keys use this form directly; wherever a string
  // stands as a value, the caller must write kString first.
  void text(std::string_view s) {
    if (!isValidUtf8(s)) throw ChannelCodecError("channel string is not valid UTF-8");
    length(s.size());
    raw(s.data(), s.size());
  }

  // The outermost value has depth 0 and each list or map adds one, so with a limit of 64 a value
  // at depth 64 still passes and one at 65 throws. Reader::value counts the same way, and the two
  // must stay in step.
  void value(const ChannelValue& v, int depth) {
    if (depth > CodecLimits::kMaxDepth) throw ChannelCodecError("channel value nested too deeply");
    switch (v.type()) {
      case ChannelType::Null: byte(kNull); return;
      case ChannelType::Bool: byte(v.boolean() ? kTrue : kFalse); return;
      case ChannelType::Int:
        byte(kInt64);
        fixed64(static_cast<std::uint64_t>(v.integer()));
        return;
      case ChannelType::Double: {
        byte(kDouble);
        double d = v.real();
        std::uint64_t bits;
        // Copies the bit pattern instead of converting the number, so negative zero, infinities
        // and NaN keep their bits.
        std::memcpy(&bits, &d, sizeof bits);
        fixed64(bits);
        return;
      }
      case ChannelType::String:
        byte(kString);
        text(v.string());
        return;
      case ChannelType::Bytes:
        byte(kBytes);
        length(v.bytes().size());
        raw(v.bytes().data(), v.bytes().size());
        return;
      case ChannelType::List:
        byte(kList);
        length(v.list().size());
        for (const auto& item : v.list()) value(item, depth + 1);
        return;
      case ChannelType::Map:
        byte(kMap);
        length(v.map().size());
        for (const auto& entry : v.map()) {
          text(entry.key);
          value(entry.value, depth + 1);
        }
        return;
    }
  }

 private:
  ChannelBytes& m_out;
};

// length() bounds each single part, not their sum: two strings of 200 MiB each pass there, but
// together they exceed the 256 MiB limit here.
void checkSize(const ChannelBytes& out) {
  if (out.size() > CodecLimits::kMaxMessageBytes) {
    throw ChannelCodecError("channel message larger than the limit");
  }
}

// ---- decoding ----

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {
    if (data.size() > CodecLimits::kMaxMessageBytes) fail("message larger than the limit");
  }

  bool atEnd() const { return m_pos == m_data.size(); }
  // m_pos never passes the end of the data, because reads call need() before advancing; the
  // subtraction therefore cannot wrap.
  std::size_t remaining() const { return m_data.size() - m_pos; }

  void expectEnd() {
    if (!atEnd()) fail("trailing bytes after the message");
  }

  std::uint8_t byte() {
    need(1);
    return m_data[m_pos++];
  }

  std::uint64_t fixed64() {
    need(8);
    std::uint64_t v = 0;
    // Each byte is widened before the shift, since shifting a promoted int by 32 or more would be
    // undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += 8;
    return v;
  }

  // Five groups of seven bits can hold 35 bits, so the value is gathered in 64 bits and then
  // checked against the 32-bit maximum.
  std::size_t length() {
    std::uint64_t v = 0;
    for (int i = 0; i < 5; ++i) {
      std::uint8_t b = byte();
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        // A final zero byte after the first adds nothing: 0x80 0x00 would be a second spelling of
        // 0, which is written as the single byte 0x00.
        if (b == 0 && i > 0) fail("length not in its shortest form");
        if (v > kMaxLength) fail("length out of range");
        return static_cast<std::size_t>(v);
      }
    }
    fail("length longer than five bytes");
  }

  std::string text() {
    std::size_t n = length();
    need(n);
    std::string_view view(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
    // Checked before m_pos advances, so the offset in the error points at the start of the text,
    // just after its length.
    if (!isValidUtf8(view)) fail("string is not valid UTF-8");
    m_pos += n;
    return std::string(view);
  }

  ChannelValue value(int depth) {
    if (depth > CodecLimits::kMaxDepth) fail("value nested too deeply");
    std::uint8_t tag = byte();
    switch (tag) {
      case kNull: return {};
      case kFalse: return false;
      case kTrue: return true;
      case kInt64: return static_cast<std::int64_t>(fixed64());
      case kDouble: {
        std::uint64_t bits = fixed64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case kString: return text();
      case kBytes: {
        std::size_t n = length();
        need(n);
        ChannelBytes bytes(m_data.begin() + m_pos, m_data.begin() + m_pos + n);
        m_pos += n;
        return bytes;
      }
      case kList: {
        std::size_t n = length();
        // Every element takes at least one byte: a count beyond what is left
        // is malformed, and checking it first keeps reserve() bounded.
        if (n > remaining()) fail("list count beyond the message");
        ChannelList list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return list;
      }
      case kMap: {
        std::size_t n = length();
        // An entry needs at least two bytes, one for the key length and one for the value's tag.
        // With 7 bytes left, at most 3 entries are possible, which also bounds the reserve()
        // below.
        if (n > remaining() / 2) fail("map count beyond the message");
        ChannelMap map;
        map.reserve(n);
        // The set finds duplicates by hash, where ChannelMap::set would scan all earlier entries
        // for every key. That is what makes appendUnchecked permissible here.
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < n; ++i) {
          std::string key = text();
          // insert() copies the key, so the original can still be moved into the map afterwards.
          if (!seen.insert(key).second) fail("duplicate map key");
          ChannelValue v = value(depth + 1);
          map.appendUnchecked(std::move(key), std::move(v));
        }
        return map;
      }
      default: fail("unknown value tag " + std::to_string(tag));
    }
  }

  // Being noreturn lets length(), value() and decodeReply() end in a call to it without a return
  // statement.
  [[noreturn]] void fail(const std::string& what) const {
    throw ChannelCodecError("malformed channel message: " + what + " (offset " + std::to_string(m_pos) + ")");
  }

 private:
  // Compares against what is left instead of computing m_pos + n, which could overflow for a large
  // n.
  void need(std::size_t n) const {
    if (n > remaining()) fail("truncated");
  }

  std::span<const std::uint8_t> m_data;
  std::size_t m_pos = 0;
};

}  // namespace

std::string MethodError::describe() const {
  if (message && !message->empty()) return code + ": " + *message;
  return code;
}

MethodReply MethodReply::success(ChannelValue value) {
  MethodReply r;
  r.m_kind = Kind::Success;
  r.m_value = std::move(value);
  return r;
}

MethodReply MethodReply::error(MethodError error) {
  MethodReply r;
  r.m_kind = Kind::Error;
  r.m_error = std::move(error);
  return r;
}

// A default-constructed reply already has the kind NotImplemented, with a null value and an empty
// error.
MethodReply MethodReply::notImplemented() { return MethodReply(); }

// Appends to whatever out already holds, and the size limit applies to that total. If encoding
// throws, the bytes written so far stay in out.
void encodeValue(const ChannelValue& value, ChannelBytes& out) {
  Writer(out).value(value, 0);
  checkSize(out);
}

ChannelBytes encodeValue(const ChannelValue& value) {
  ChannelBytes out;
  encodeValue(value, out);
  return out;
}

ChannelValue decodeValue(std::span<const std::uint8_t> data) {
  Reader reader(data);
  ChannelValue v = reader.value(0);
  reader.expectEnd();
  return v;
}

ChannelBytes encodeMethodCall(std::string_view method, const ChannelValue& arguments) {
  ChannelBytes out;
  Writer w(out);
  w.byte(kString);
  w.text(method);
  w.value(arguments, 0);
  checkSize(out);
  return out;
}

MethodCall decodeMethodCall(std::span<const std::uint8_t> data) {
  Reader reader(data);
  // The name is written as an ordinary string value, so its tag has to be consumed before text()
  // can read the length.
  if (reader.byte() != kString) reader.fail("method name is not a string");
  MethodCall call;
  call.method = reader.text();
  call.arguments = reader.value(0);
  reader.expectEnd();
  return call;
}

ChannelBytes encodeReply(const MethodReply& reply) {
  ChannelBytes out;
  Writer w(out);
  switch (reply.kind()) {
    // Returns before any envelope byte is written; decodeReply recognises this reply by its
    // emptiness.
    case MethodReply::Kind::NotImplemented: return out;
    case MethodReply::Kind::Success:
      w.byte(kSuccessEnvelope);
      w.value(reply.value(), 0);
      break;
    case MethodReply::Kind::Error: {
      const MethodError& e = reply.error();
      w.byte(kErrorEnvelope);
      w.byte(kString);
      w.text(e.code);
      // An absent message and an empty one stay distinct: the first is written as kNull, the
      // second as kString with length 0.
      if (e.message) {
        w.byte(kString);
        w.text(*e.message);
      } else {
        w.byte(kNull);
      }
      w.value(e.details, 0);
      break;
    }
  }
  checkSize(out);
  return out;
}

MethodReply decodeReply(std::span<const std::uint8_t> data) {
  if (data.empty()) return MethodReply::notImplemented();
  Reader reader(data);
  switch (reader.byte()) {
    case kSuccessEnvelope: {
      ChannelValue v = reader.value(0);
      reader.expectEnd();
      return MethodReply::success(std::move(v));
    }
    case kErrorEnvelope: {
      MethodError e;
      if (reader.byte() != kString) reader.fail("error code is not a string");
      e.code = reader.text();
      switch (reader.byte()) {
        case kNull: break;
        case kString: e.message = reader.text(); break;
        default: reader.fail("error message is neither a string nor null");
      }
      // Details are present in every error reply, as a null tag when unset, so they are read
      // unconditionally.
      e.details = reader.value(0);
      reader.expectEnd();
      return MethodReply::error(std::move(e));
    }
    default: reader.fail("unknown reply envelope");
  }
}

}  // namespace lumbra::channels
