// The native channels' codec on bytes from the other library: each input is
// decoded as a value, as a method call and as a reply. The codec has exactly
// one form per value, so whatever decodes must encode back to the same bytes;
// anything else must be refused with ChannelCodecError.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "toolkit/channels/channel_codec.h"

namespace {

using namespace lumbra::channels;

void requireSameBytes(const char* what, const ChannelBytes& encoded, std::span<const std::uint8_t> input) {
  if (encoded.size() == input.size() && std::equal(encoded.begin(), encoded.end(), input.begin())) return;
  std::fprintf(stderr, "\n%s decoded from %zu bytes encodes to %zu other bytes\n", what, input.size(), encoded.size());
  std::abort();
}

template <typename Decode>
auto decodedOrNothing(Decode decode) -> std::optional<decltype(decode())> {
  try {
    return decode();
  } catch (const ChannelCodecError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  if (auto value = decodedOrNothing([&] { return decodeValue(input); })) {
    requireSameBytes("a value", encodeValue(*value), input);
    (void)value->debugString();
  }
  if (auto call = decodedOrNothing([&] { return decodeMethodCall(input); }))
    requireSameBytes("a method call", encodeMethodCall(call->method, call->arguments), input);
  if (auto reply = decodedOrNothing([&] { return decodeReply(input); })) {
    requireSameBytes("a reply", encodeReply(*reply), input);
    if (reply->kind() == MethodReply::Kind::Error) (void)reply->error().describe();
  }
  return 0;
}
