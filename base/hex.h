// Hexadecimal text to bytes: two characters per byte, upper or lower case.
// Anything else (odd length, a foreign character) throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumbra {

std::vector<std::uint8_t> hexDecode(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

}  // namespace lumbra
