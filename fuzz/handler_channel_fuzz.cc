// The UI process's reading of a page's socket, on bytes from a hostile web
// process: the stream is cut into frames (in pieces whose sizes come from the
// input), each payload is taken as a call and as a console message, and a
// call's arguments are decoded under the default limits. Whatever is taken
// must be the one canonical encoding of its value.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/frame_socket.h"
#include "protocol/web_process_messages.h"
#include "toolkit/webview/message_limits.h"

namespace {

using namespace lumbra;

void requireCanonical(GVariant* value, const std::string& payload) {
  if (g_variant_get_size(value) == payload.size() &&
      std::equal(payload.begin(), payload.end(), static_cast<const char*>(g_variant_get_data(value))))
    return;
  std::fprintf(stderr, "\ntaken payload of %zu bytes is not its value's own encoding\n", payload.size());
  std::abort();
}

void take(const std::string& payload) {
  if (GVariant* call = webext::parametersFromPayload(payload, webext::kHandlerCall)) {
    requireCanonical(call, payload);
    const char* args = nullptr;
    g_variant_get_child(call, 1, "&s", &args);
    (void)webview::decodeArguments(args, webview::MessageLimits{});
    g_variant_unref(call);
  }
  if (GVariant* console = webext::parametersFromPayload(payload, webext::kConsoleMessage)) {
    requireCanonical(console, payload);
    g_variant_unref(console);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sets how the stream is cut; a small limit reaches the
  // oversized path with small inputs.
  const std::size_t piece = 1 + data[0] % 17;
  FrameReader reader(4096);
  std::size_t at = 1;
  while (at < size) {
    auto space = reader.space();
    const std::size_t count = std::min({space.size(), piece, size - at});
    std::copy_n(reinterpret_cast<const char*>(data) + at, count, space.data());
    at += count;
    if (auto event = reader.commit(count); event && event->kind == FrameReader::Event::Kind::Frame)
      take(event->payload);
  }
  return 0;
}
