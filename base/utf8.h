// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above
// U+10FFFF), as a decoder that refuses malformed text needs it.
#pragma once

#include <string_view>

namespace lumbra {

bool isValidUtf8(std::string_view text);

}  // namespace lumbra
