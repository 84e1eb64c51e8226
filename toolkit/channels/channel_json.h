// Channel values and JSON, both ways, for answers that go on to the web page.
#pragma once

#include "base/json.h"
#include "toolkit/channels/channel_value.h"

namespace lumbra {

// Bytes become a list of numbers; a double that JSON cannot hold (NaN,
// infinity) becomes null. Map key order is kept.
Json channelValueToJson(const channels::ChannelValue& value);
// Unsigned numbers beyond the signed 64-bit range become doubles.
channels::ChannelValue channelValueFromJson(const Json& json);

}  // namespace lumbra
