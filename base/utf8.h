// UTF-8 checks for text that crosses a boundary (the page, a channel, a file).
//
// isValidUtf8 is strict (no overlong forms, no surrogates, nothing above
// U+10FFFF), as a decoder that refuses malformed text needs it.
// makeValidUtf8 is for text that must reach the other side anyway: each
// invalid sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

bool isValidUtf8(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD; valid text comes
// back unchanged.
std::string makeValidUtf8(std::string_view text);

}  // namespace lumbra
