/*
 * Turns bytes into padded base64 text and back. Both encoders pass their bytes to one routine that
 * makes four characters of three bytes, and both decoders use one template that varies only in the
 * container it fills. The reverse table is computed at compile time from the alphabet itself, so
 * the two directions cannot disagree. Decoding gives the whole result or throws; no partial output
 * reaches the caller.
 */
#include "base/base64.h"

#include <array>
#include <stdexcept>

namespace lumbra {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Wider than a byte, so that the "invalid" -1 needs no signed char.
constexpr std::array<std::int16_t, 256> makeReverse() {
  // Bytes outside the alphabet keep -1. That includes "=", so padding anywhere but at the end is
  // refused like a foreign character.
  std::array<std::int16_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int16_t>(i);
  return table;
}
constexpr auto kReverse = makeReverse();

std::string encode(const unsigned char* p, std::size_t n) {
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((n + 2) / 3 * 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One byte left fills two characters, the second ending in four zero bits: 0x4D becomes "TQ==".
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

[[noreturn]] void invalid() { throw std::runtime_error("Invalid base64 text"); }

template <typename Out>
Out decodeInto(std::string_view text) {
  // A non-empty text that passes has at least four characters, which the look at the last two
  // below relies on.
  if (text.size() % 4 != 0) invalid();
  int pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // Exact size, so the writes below need no bounds check: "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
  Out out(text.size() / 4 * 3 - static_cast<std::size_t>(pad), 0);
  auto* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t full = pad ? text.size() - 4 : text.size();
  for (std::size_t i = 0; i < full; i += 4) {
    const int a = (kReverse[in[i]]), b = (kReverse[in[i + 1]]), c = (kReverse[in[i + 2]]), d = (kReverse[in[i + 3]]);
    // Valid values are 0 to 63 and -1 has its sign bit set, so the combined value is negative
    // exactly when at least one character is invalid.
    if ((a | b | c | d) < 0) invalid();
    const std::uint32_t v =
        (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    *o++ = static_cast<typename Out::value_type>(v >> 16);
    *o++ = static_cast<typename Out::value_type>(v >> 8);
    *o++ = static_cast<typename Out::value_type>(v);
  }
  // The padded group is decoded apart, because its "=" characters would fail the table lookup
  // above.
  if (pad) {
    const std::size_t i = full;
    const int a = (kReverse[in[i]]), b = (kReverse[in[i + 1]]);
    const int c = pad == 2 ? 0 : (kReverse[in[i + 2]]);
    if ((a | b | c) < 0) invalid();
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    *o++ = static_cast<typename Out::value_type>(v >> 16);
    if (pad == 1) *o++ = static_cast<typename Out::value_type>(v >> 8);
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) { return encode(bytes.data(), bytes.size()); }

std::string base64Decode(std::string_view text) { return decodeInto<std::string>(text); }

std::vector<std::uint8_t> base64DecodeBytes(std::string_view text) {
  return decodeInto<std::vector<std::uint8_t>>(text);
}

}  // namespace lumbra
