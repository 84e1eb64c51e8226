// The local server's two Range rule sets (plain files and /decrypt-audio) on
// any header and file length. Input: one byte saying whether there is a
// header, eight bytes of length (little-endian), then the header's text.
//
// Both must answer within the file: a partial range lies inside it and its
// size is what it covers. They share one grammar, so they must agree where
// their rules say so: a range one serves, the other serves the same; a bound
// the plain rules reject (RangeSyntaxError) makes the audio answer 416; what
// is the whole file for one is the whole file for the other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/server/byte_range.h"

namespace {

using namespace lumbra;

[[noreturn]] void fail(const char* what, std::optional<std::string_view> header, std::uint64_t length) {
  std::fprintf(stderr, "\n%s (header %s%.*s%s, length %llu)\n", what, header ? "\"" : "",
               header ? static_cast<int>(header->size()) : 4, header ? header->data() : "none", header ? "\"" : "",
               static_cast<unsigned long long>(length));
  std::abort();
}

void checkWithinFile(const ByteRange& r, std::optional<std::string_view> header, std::uint64_t length) {
  switch (r.outcome) {
    case RangeOutcome::Whole:
      if (r.size(length) != length) fail("the whole file has another size", header, length);
      break;
    case RangeOutcome::Partial:
      if (!(r.first <= r.last && r.last < length)) fail("a partial range outside the file", header, length);
      if (r.size(length) != r.last - r.first + 1) fail("a partial range of another size", header, length);
      if (contentRangeValue(r, length) !=
          "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(length))
        fail("a Content-Range that names another range", header, length);
      break;
    case RangeOutcome::Unsatisfiable:
      if (r.size(length) != 0) fail("an unsatisfiable range with a body", header, length);
      if (contentRangeValue(r, length) != "bytes */" + std::to_string(length))
        fail("a 416 Content-Range of another form", header, length);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::uint64_t length = 0;
  for (int i = 8; i >= 1; --i) length = (length << 8) | data[i];
  std::optional<std::string_view> header;
  if (data[0] & 1) header = std::string_view(reinterpret_cast<const char*>(data + 9), size - 9);

  std::optional<ByteRange> plain;
  try {
    plain = plainFileRange(header, length);
  } catch (const RangeSyntaxError&) {
  }
  const ByteRange audio = decryptAudioRange(header, length);

  if (plain) checkWithinFile(*plain, header, length);
  checkWithinFile(audio, header, length);

  if (!plain) {
    if (audio.outcome != RangeOutcome::Unsatisfiable)
      fail("a bound the plain rules reject, served as audio", header, length);
  } else if (plain->outcome == RangeOutcome::Partial) {
    if (audio.outcome != RangeOutcome::Partial || audio.first != plain->first || audio.last != plain->last)
      fail("a range served for a plain file, not for audio", header, length);
  } else if (plain->outcome == RangeOutcome::Whole) {
    if (audio.outcome != RangeOutcome::Whole) fail("the whole plain file, not the whole audio", header, length);
  } else if (audio.outcome == RangeOutcome::Partial) {
    fail("a range refused for a plain file, served as audio", header, length);
  }
  return 0;
}
