/*
 * Converts recursively between channel values and JSON, one switch per direction over the source's
 * type. The trip is not lossless: bytes go out as an array of numbers and come back as a list of
 * integers, and a non-finite double comes back as null.
 */
#include "toolkit/channels/channel_json.h"

#include <cmath>
#include <limits>

namespace lumbra {

using channels::ChannelType;
using channels::ChannelValue;

Json channelValueToJson(const ChannelValue& value) {
  switch (value.type()) {
    case ChannelType::Null: return nullptr;
    case ChannelType::Bool: return value.boolean();
    case ChannelType::Int: return value.integer();
    case ChannelType::Double: {
      double d = value.real();
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case ChannelType::String: return value.string();
    case ChannelType::Bytes: {
      Json out = Json::array();
      // Each byte becomes its own number, so the bytes 0x01 0xFF give [1,255].
      for (auto b : value.bytes()) out.push_back(b);
      return out;
    }
    case ChannelType::List: {
      Json out = Json::array();
      for (const auto& item : value.list()) out.push_back(channelValueToJson(item));
      return out;
    }
    case ChannelType::Map: {
      Json out = Json::object();
      for (const auto& entry : value.map()) out[entry.key] = channelValueToJson(entry.value);
      return out;
    }
  }
  return nullptr;
}

ChannelValue channelValueFromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
    // The parser's marker for discarded input has no channel counterpart and is treated as null.
    case Json::value_t::discarded: return {};
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      // Channel integers are signed: 9223372036854775807 stays an integer, while
      // 9223372036854775808 becomes a double, which beyond this range may round.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<double>(u);
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return json.get<std::string>();
    case Json::value_t::binary: {
      const auto& bin = json.get_binary();
      return channels::ChannelBytes(bin.begin(), bin.end());
    }
    case Json::value_t::array: {
      channels::ChannelList list;
      list.reserve(json.size());
      for (const auto& item : json) list.push_back(channelValueFromJson(item));
      return list;
    }
    case Json::value_t::object: {
      channels::ChannelMap map;
      // set() keeps keys unique and appends in the order in which the JSON object iterates.
      for (const auto& [key, item] : json.items()) map.set(key, channelValueFromJson(item));
      return map;
    }
  }
  return {};
}

}  // namespace lumbra
