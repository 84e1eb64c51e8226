// What an HTTP "Range" header asks of a file of known length. The local file
// server has two rule sets: one for plain files and a more lenient one for
// decrypted audio, whose players send odd headers more often.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumbra {

enum class RangeOutcome {
  Whole,          // 200 with the whole file
  Partial,        // 206 with bytes first..last
  Unsatisfiable,  // 416 with "bytes */length"
};

struct ByteRange {
  RangeOutcome outcome = RangeOutcome::Whole;
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive; for Whole, length - 1 (unused when length is 0)

  // Number of body bytes the answer carries.
  std::uint64_t size(std::uint64_t length) const;
};

// A range bound that is not a decimal integer, on a plain file.
class RangeSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Plain files: no header or one not starting with "bytes=" is the whole file.
// Otherwise the text after "bytes=" must split at "-" into exactly two parts
// (anything else, multi-range included, is unsatisfiable); an empty first part
// reads as 0 (so "bytes=-500" is 0..500, not a suffix), an empty second part as
// length - 1; the range is served only when first <= last < length. A part
// that is not a decimal integer throws RangeSyntaxError.
ByteRange plainFileRange(std::optional<std::string_view> header, std::uint64_t length);

// Decrypted audio: as above, except that a part that is not a decimal integer
// is unsatisfiable and any number of parts other than two serves the whole file.
ByteRange decryptAudioRange(std::optional<std::string_view> header, std::uint64_t length);

// "bytes FIRST-LAST/LENGTH" for Partial, "bytes */LENGTH" for Unsatisfiable.
std::string contentRangeValue(const ByteRange& range, std::uint64_t length);

}  // namespace lumbra
