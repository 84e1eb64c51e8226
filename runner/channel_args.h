// Reading method arguments: a map, and typed entries of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/channels/channel_value.h"

namespace lumbra::runner {

// The text under `key` when the arguments are a map holding a text there.
std::optional<std::string> argText(const channels::ChannelValue& args, std::string_view key);
// The integer under `key` (a double is cut towards zero when it fits).
std::optional<std::int64_t> argInt(const channels::ChannelValue& args, std::string_view key);
// The truth value under `key`, `fallback` when absent or not a truth value.
bool argBool(const channels::ChannelValue& args, std::string_view key, bool fallback);

}  // namespace lumbra::runner
