/*
 * Decodes hex text pair by pair; the digit lookup's -1 is the error signal that the decoder turns
 * into an exception.
 */
#include "base/hex.h"

#include <stdexcept>
#include <string>

namespace lumbra {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> hexDecode(std::string_view text) {
  // Checked first because the loop reads text[i + 1], which an even length keeps in range.
  if (text.size() % 2 != 0) throw std::invalid_argument("Invalid hex string: odd length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("Invalid hex string: " + std::string(text.substr(i, 2)));
    // "4f" gives 4 << 4 | 15 = 79.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace lumbra
