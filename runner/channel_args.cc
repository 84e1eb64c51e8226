/*
 * Looks up one entry of a method's arguments and checks its type, so a missing or mistyped entry
 * gives nullopt or the fallback instead of a failure.
 */
#include "runner/channel_args.h"

#include <cmath>

namespace lumbra::runner {

std::optional<std::string> argText(const channels::ChannelValue& args, std::string_view key) {
  const channels::ChannelValue* v = args.find(key);
  if (!v || !v->ifString()) return std::nullopt;
  return v->string();
}

std::optional<std::int64_t> argInt(const channels::ChannelValue& args, std::string_view key) {
  const channels::ChannelValue* v = args.find(key);
  if (!v) return std::nullopt;
  if (const auto* i = v->ifInt()) return *i;
  // 2.9 gives 2 and -2.9 gives -2; NaN, an infinity or 1e19 gives nullopt.
  if (const auto* d = v->ifDouble()) {
    // The range check keeps the conversion defined.
    if (std::isfinite(*d) && *d > -9.2e18 && *d < 9.2e18) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

bool argBool(const channels::ChannelValue& args, std::string_view key, bool fallback) {
  const channels::ChannelValue* v = args.find(key);
  if (!v || !v->ifBool()) return fallback;
  return v->boolean();
}

}  // namespace lumbra::runner
