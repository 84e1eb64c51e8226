// Base64 (standard alphabet, "=" padding) and hexadecimal codecs. Decoding is
// strict: anything that is not well-formed input throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const std::vector<std::uint8_t>& bytes) { return base64Encode(bytes.data(), bytes.size()); }
std::vector<std::uint8_t> base64Decode(std::string_view text);

// Two characters per byte, upper or lower case.
std::vector<std::uint8_t> hexDecode(std::string_view text);

}  // namespace lumbra
