/*
 * Turns a Range header's text into an outcome with inclusive byte positions, and formats that
 * result for the answer. Both entry points check the prefix, cut the rest at its dashes and share
 * one routine that reads and checks the two bounds; they differ in how they treat a wrong number
 * of parts or a malformed bound. No state is kept, so size and contentRangeValue need the same
 * length the range was worked out from.
 */
#include "app/server/byte_range.h"

#include <limits>
#include <vector>

namespace lumbra {

namespace {

constexpr std::string_view kUnitPrefix = "bytes=";

// Gives one part more than there are dashes, empty ones included, so "0-99,200-299" yields three:
// "0", "99,200" and "299". The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> splitAtDash(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An optional "+" and decimal digits, within the signed 64-bit range (the
// same numbers the web platform's own integer parsing accepts for a bound).
std::optional<std::uint64_t> parseBound(std::string_view text) {
  text = trimSpaces(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never passes kMax: after 922337203685477580 a 7 still
    // fits, an 8 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An empty file keeps last at 0, since length - 1 would wrap around.
ByteRange whole(std::uint64_t length) { return {RangeOutcome::Whole, 0, length == 0 ? 0 : length - 1}; }

ByteRange unsatisfiable() { return {RangeOutcome::Unsatisfiable, 0, 0}; }

enum class BadBound { Throw, Unsatisfiable };

ByteRange badBound(std::string_view firstText, std::string_view lastText, BadBound onBadBound) {
  if (onBadBound == BadBound::Throw)
    throw RangeSyntaxError("Invalid range \"" + std::string(firstText) + "-" + std::string(lastText) + "\"");
  return unsatisfiable();
}

// Exactly two parts; empty parts take their defaults.
ByteRange boundedRange(std::string_view firstText, std::string_view lastText, std::uint64_t length,
                       BadBound onBadBound) {
  // Only a truly empty part gets the default; one made of spaces goes to parseBound, which rejects
  // it.
  const auto first = firstText.empty() ? std::optional<std::uint64_t>(0) : parseBound(firstText);
  if (!first) return badBound(firstText, lastText, onBadBound);
  std::optional<std::uint64_t> last;
  if (!lastText.empty()) {
    last = parseBound(lastText);
    if (!last) return badBound(firstText, lastText, onBadBound);
  } else if (length > 0) {
    last = length - 1;
  } else {
    return unsatisfiable();  // the default end would be -1
  }
  // The end is not clamped to the file: with length 100, "0-99" is served but "0-100" is
  // unsatisfiable.
  if (*first < length && *first <= *last && *last < length) return {RangeOutcome::Partial, *first, *last};
  return unsatisfiable();
}

}  // namespace

std::uint64_t ByteRange::size(std::uint64_t length) const {
  switch (outcome) {
    case RangeOutcome::Whole: return length;
    // Both ends count, so 0..99 is 100 bytes; boundedRange ensures first <= last, which keeps the
    // subtraction from wrapping.
    case RangeOutcome::Partial: return last - first + 1;
    case RangeOutcome::Unsatisfiable: return 0;
  }
  return 0;
}

ByteRange plainFileRange(std::optional<std::string_view> header, std::uint64_t length) {
  // The match is case-sensitive, and substr merely shortens on a header briefer than the prefix.
  if (!header || header->substr(0, kUnitPrefix.size()) != kUnitPrefix) return whole(length);
  const auto parts = splitAtDash(header->substr(kUnitPrefix.size()));
  if (parts.size() != 2) return unsatisfiable();
  return boundedRange(parts[0], parts[1], length, BadBound::Throw);
}

ByteRange decryptAudioRange(std::optional<std::string_view> header, std::uint64_t length) {
  if (!header || header->substr(0, kUnitPrefix.size()) != kUnitPrefix) return whole(length);
  const auto parts = splitAtDash(header->substr(kUnitPrefix.size()));
  if (parts.size() != 2) return whole(length);
  return boundedRange(parts[0], parts[1], length, BadBound::Unsatisfiable);
}

std::string contentRangeValue(const ByteRange& range, std::uint64_t length) {
  if (range.outcome == RangeOutcome::Partial)
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(length);
  return "bytes */" + std::to_string(length);
}

}  // namespace lumbra
