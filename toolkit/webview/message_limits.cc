#include "toolkit/webview/message_limits.h"

namespace lumbra::webview {
namespace {

// Deepest nesting of [ and { outside strings; stops counting once past `cap`.
int nestingDepth(std::string_view json, int cap) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : json) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest && (deepest = depth) > cap) return deepest;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return deepest;
}

}  // namespace

std::optional<std::string> limitViolation(std::string_view json, const MessageLimits& limits) {
  if (json.size() > limits.maxJsonBytes)
    return "Message too large: " + std::to_string(json.size()) + " bytes (limit " +
           std::to_string(limits.maxJsonBytes) + ")";
  if (nestingDepth(json, limits.maxDepth) > limits.maxDepth)
    return "Message nested too deeply (limit " + std::to_string(limits.maxDepth) + ")";
  return std::nullopt;
}

DecodedArguments decodeArguments(std::string_view json, const MessageLimits& limits) {
  if (auto violation = limitViolation(json, limits)) return {nullptr, std::move(violation)};
  Json args = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_array()) return {nullptr, "Malformed arguments"};
  return {std::move(args), std::nullopt};
}

}  // namespace lumbra::webview
