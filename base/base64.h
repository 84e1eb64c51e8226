// Base64 (standard alphabet, "=" padding) as the store, the log files and the
// bridge exchange it. Decoding refuses whitespace, foreign characters and missing padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

std::string base64Encode(std::string_view bytes);
std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Throws std::runtime_error on text that is not base64.
std::string base64Decode(std::string_view text);
// The same, as bytes.
std::vector<std::uint8_t> base64DecodeBytes(std::string_view text);

}  // namespace lumbra
