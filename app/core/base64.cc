/*
 * Converts bytes to base64 text through OpenSSL, and base64 or hex text back to bytes with
 * hand-written decoders. Both decoders reject a wrong length first, then work group by group; a
 * bad character later on throws, and the bytes gathered so far are discarded.
 */
#include "app/core/base64.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lumbra {

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  if (size == 0) return out;
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

namespace {
// Answers 0 to 63, or -1 for a character outside the alphabet. '=' gives -1 too, so the caller
// handles padding before it asks.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw std::invalid_argument("Invalid base64 length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=') {
        // Padding only at the very end, at most two characters.
        if (i + 4 != text.size() || j < 2) throw std::invalid_argument("Invalid base64 padding");
        v[j] = 0;
        ++pad;
      } else {
        // A character after '=' is refused, so "TQ=A" throws.
        if (pad) throw std::invalid_argument("Invalid base64 padding");
        v[j] = sextet(c);
        if (v[j] < 0) throw std::invalid_argument("Invalid base64 character");
      }
    }
    // Four 6-bit values make 24 bits, and each '=' drops one output byte. "TQ==" gives 19, 16, 0,
    // 0, so n is 0x4D0000 and just 0x4D is pushed.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::vector<std::uint8_t> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("Invalid hex string: odd length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("Invalid hex string: " + std::string(text.substr(i, 2)));
    // "4f" gives 4 << 4 | 15 = 79.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace lumbra
