// Declared limits on what a page may send in one handler call. The web
// process is not trusted with them: the UI process checks the raw JSON text
// before decoding anything, and a call over a limit is rejected with a text
// that names the limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace lumbra::webview {

struct MessageLimits {
  // Bytes of JSON text of one call's argument list.
  std::size_t maxJsonBytes = 16 * 1024 * 1024;
  // Nesting of arrays and objects, the argument list itself counting as one.
  int maxDepth = 64;
};

// The rejection text when `json` breaks a limit, nullopt when it keeps them.
// Only counts; whether the text is valid JSON is for the decoder to say.
std::optional<std::string> limitViolation(std::string_view json, const MessageLimits& limits);

// One call's argument list as the web process sent it: the limits checked on
// the raw text, then the text decoded, which must give a JSON array.
struct DecodedArguments {
  Json args;                             // the array, when accepted
  std::optional<std::string> rejection;  // else what the call is rejected with
};
DecodedArguments decodeArguments(std::string_view json, const MessageLimits& limits);

}  // namespace lumbra::webview
