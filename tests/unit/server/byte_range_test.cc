// The pure pieces of the local file server: range rules, the MIME table,
// audio sniffing and request-path safety.
#include "app/server/byte_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "app/server/mime_types.h"
#include "app/server/request_path.h"

namespace lumbra {
namespace {

// One row of the tables below: a header and file length go in, and the outcome comes out. The
// bounds are compared only for Partial rows.
struct RangeCase {
  const char* header;  // nullptr: no header
  std::uint64_t length;
  RangeOutcome outcome;
  // Both ends are inclusive, so 0 to 0 is one byte.
  std::uint64_t first, last;
};

std::string describe(const RangeCase& c) { return c.header ? c.header : "(none)"; }

TEST(PlainFileRange, FollowsTheServedRules) {
  // An empty start reads as 0 and an empty end as the last byte, so "bytes=-" covers 0 to 9 of 10.
  // For the same reason "bytes=-500" means bytes 0 to 500, which is 501 bytes, and not the last
  // 500. An end at or past the length is refused: with length 10 the highest end is 9. An empty
  // file has no byte 0, so even "bytes=0-" cannot be met.
  const RangeCase cases[] = {
      {nullptr, 10, RangeOutcome::Whole, 0, 9},
      {"items=0-5", 10, RangeOutcome::Whole, 0, 9},
      {"Bytes=0-5", 10, RangeOutcome::Whole, 0, 9},  // the unit is matched exactly
      {"bytes=0-0", 10, RangeOutcome::Partial, 0, 0},
      {"bytes=5-", 10, RangeOutcome::Partial, 5, 9},
      {"bytes=10-", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=0-10", 10, RangeOutcome::Unsatisfiable, 0, 0},  // the end is not clamped
      {"bytes=0-1,4-5", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=5", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=-500", 1000, RangeOutcome::Partial, 0, 500},  // not a suffix range
      {"bytes=-", 10, RangeOutcome::Partial, 0, 9},
      {"bytes=6-5", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=+2-3", 10, RangeOutcome::Partial, 2, 3},
  };
  for (const auto& c : cases) {
    const ByteRange r = plainFileRange(c.header ? std::optional<std::string_view>(c.header) : std::nullopt, c.length);
    EXPECT_EQ(r.outcome, c.outcome) << describe(c);
    if (c.outcome == RangeOutcome::Partial) {
      EXPECT_EQ(r.first, c.first) << describe(c);
      EXPECT_EQ(r.last, c.last) << describe(c);
    }
  }
}

TEST(PlainFileRange, NonNumericBoundIsAnError) {
  // Signs aside, only decimal digits are read. The last value exceeds 18,446,744,073,709,551,615,
  // the largest 64-bit number, and overflow counts as a syntax error too. Callers must be ready
  // for the exception, which is separate from the Unsatisfiable outcome.
  for (const char* header : {"bytes=a-5", "bytes=0-x", "bytes=1.5-3", "bytes=0x1-3", "bytes=99999999999999999999-"})
    EXPECT_THROW(plainFileRange(std::string_view(header), 10), RangeSyntaxError) << header;
}

TEST(DecryptAudioRange, IsLenientWithOddHeaders) {
  // Differs from the plain file rules in two ways: a header that does not split into exactly two
  // parts gives the whole file, and a bound that is not a number gives Unsatisfiable instead of an
  // exception.
  const RangeCase cases[] = {
      {"bytes=0-1,4-5", 10, RangeOutcome::Whole, 0, 9},  // other part counts: whole file
      {"bytes=5", 10, RangeOutcome::Whole, 0, 9},
      {"bytes=a-5", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=0-z", 10, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=17-", 100, RangeOutcome::Partial, 17, 99},
      {"bytes=0-100", 100, RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=50-40", 100, RangeOutcome::Unsatisfiable, 0, 0},
      {"none=1-2", 100, RangeOutcome::Whole, 0, 99},
  };
  for (const auto& c : cases) {
    const ByteRange r = decryptAudioRange(std::string_view(c.header), c.length);
    EXPECT_EQ(r.outcome, c.outcome) << describe(c);
    if (c.outcome == RangeOutcome::Partial) {
      EXPECT_EQ(r.first, c.first) << describe(c);
    }
  }
}

TEST(ContentRange, FormatsPartialAndUnsatisfiable) {
  EXPECT_EQ(contentRangeValue({RangeOutcome::Partial, 0, 0}, 10), "bytes 0-0/10");
  EXPECT_EQ(contentRangeValue({RangeOutcome::Unsatisfiable, 0, 0}, 10), "bytes */10");
  // Inclusive bounds make the size last minus first plus one: 9 - 5 + 1 = 5.
  EXPECT_EQ((ByteRange{RangeOutcome::Partial, 5, 9}.size(10)), 5u);
  EXPECT_EQ((ByteRange{RangeOutcome::Whole, 0, 9}.size(10)), 10u);
}

TEST(MimeTypes, ByExtensionOfTheLastSegment) {
  // The extension is what follows the last dot of the last path segment, compared without case. So
  // "app.js.map" is looked up as map, and the dot in "dir.v2/README" is ignored. No extension, an
  // empty one or an unknown one gives application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/video.MP4", "video/mp4"},
      {"seg.m4s", "video/mp4"},
      {"clip.ts", "video/mp2t"},
      {"index.html", "text/html; charset=utf-8"},
      {"app.mjs", "application/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"app.js.map", "application/json"},
      {"font.woff2", "font/woff2"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"notes.md", "text/markdown"},
      {"archive.tar.gz", "application/gzip"},
      {".mp4", "application/octet-stream"},  // only a leading dot: no extension
      {"dir.v2/README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"blob.xyz", "application/octet-stream"},
      {".hidden.png", "image/png"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mimeTypeForPath(path), type) << path;
}

TEST(SniffAudioType, RecognisesTheMagicBytes) {
  // Lengths are given because the samples contain zero bytes, at which a plain literal would end.
  // The first literal is split so that the f of "ftyp" is not read as a further digit of the \x20
  // escape. A frame sync needs the top three bits of the second byte set: 0xFB is 11111011, 0xDF
  // is 11011111. Unrecognised bytes give audio/mp4.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\0\0\0\x20"
                   "ftypM4A ",
                   12),
       "audio/mp4"},
      {std::string("ID3\x04\0\0\0\0\0\0\0\0", 12), "audio/mpeg"},
      {std::string("\xFF\xFB\x90\x64\0\0\0\0\0\0\0\0", 12), "audio/mpeg"},
      {std::string("\xFF\xDF\x90\x64\0\0\0\0\0\0\0\0", 12), "audio/mp4"},  // 0xDF is not a frame sync
      {std::string("OggS\0\x02\0\0\0\0\0\0", 12), "audio/ogg"},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"plain text here!", "audio/mp4"},
  };
  for (const auto& [bytes, type] : cases)
    EXPECT_EQ(sniffAudioType(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), type) << type;
}

TEST(RequestPath, DecodesAndRefusesEscapes) {
  // In a path "+" stays as it is, unlike in a query field. "%2F" turns into a real slash, so
  // pieces have to be checked after decoding, not before.
  EXPECT_EQ(percentDecode("a%20b/c%2Fd+e"), "a b/c/d+e");
  EXPECT_THROW(percentDecode("bad%2"), std::invalid_argument);
  EXPECT_THROW(percentDecode("bad%zz"), std::invalid_argument);
  // Only a piece that is exactly "." or ".." is refused; names that merely contain dots, such as
  // "..a" or ".b", pass.
  for (const char* p : {"..", "a/../b", "./a", "a/."}) EXPECT_TRUE(hasUnsafePiece(p)) << p;
  // The explicit length keeps the zero byte in the view; without it the text would end at "a" and
  // pass.
  EXPECT_TRUE(hasUnsafePiece(std::string_view("a\0b", 3)));
  for (const char* p : {"a/b", "..a/b..", "a/.b", ""}) EXPECT_FALSE(hasUnsafePiece(p)) << p;
  EXPECT_EQ(joinFromRoot("Users/a/b.mp4"), "/Users/a/b.mp4");
  EXPECT_EQ(joinFromRoot("/Users//a/b.mp4"), "/Users/a/b.mp4");
}

// Query fields are read as an HTML form submits them: "+" is a space, then
// escapes; pieces that cannot be decoded are left out; the last of a name counts.
TEST(RequestPath, QueryFieldsDecodeAsAForm) {
  // In "a+b%2Bc%20d" the plus becomes a space before escapes are decoded, so the one from %2B
  // survives. Names are decoded as well: %69 is i, so "s%69d" is sid. Only "&" separates fields,
  // so "a=1;sid=2" is a single field named a. An absent field and an empty one both give an empty
  // string.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"sid=s1&p=audio/a.mp3", "p", "audio/a.mp3"},
      {"p=a+b%2Bc%20d", "p", "a b+c d"},
      {"sid=one&sid=two", "sid", "two"},
      {"sid=good&sid=bad%zz", "sid", "good"},
      {"s%69d=x", "sid", "x"},
      {"sid", "sid", ""},
      {"sid=", "sid", ""},
      {"&&sid=x&", "sid", "x"},
      {"", "sid", ""},
      {"p=x", "sid", ""},
      {"a=1;sid=2", "sid", ""},
  };
  for (const auto& [query, name, value] : cases) EXPECT_EQ(queryField(query, name), value) << query;
}

TEST(RequestPath, ContainmentFollowsSymbolicLinks) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / "request_path_test";
  // The name is fixed, so remains of an interrupted run are removed first; creating the link would
  // fail if it already existed.
  fs::remove_all(base);
  fs::create_directories(base / "area");
  fs::create_directories(base / "outside");
  std::ofstream(base / "area/in.txt") << "x";
  std::ofstream(base / "outside/secret.txt") << "x";
  // The link's own path lies in the area but its target does not, so comparing path text alone
  // would let it through.
  fs::create_symlink(base / "outside/secret.txt", base / "area/link.txt");
  EXPECT_TRUE(isInsideDirectory(base / "area/in.txt", base / "area"));
  EXPECT_FALSE(isInsideDirectory(base / "area/link.txt", base / "area"));
  EXPECT_FALSE(isInsideDirectory(base / "area/missing.txt", base / "area"));
  EXPECT_FALSE(isInsideDirectory(base / "areaX", base / "area"));
  const std::vector<fs::path> area{base / "area"};
  // Success gives an open descriptor that the caller must close; a refused path gives -1.
  const int inside = openInsideDirectories(base / "area/in.txt", area, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(inside, 0);
  if (inside >= 0) ::close(inside);
  EXPECT_EQ(openInsideDirectories(base / "area/link.txt", area, O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(openInsideDirectories(base / "outside/secret.txt", area, O_RDONLY | O_CLOEXEC), -1);
  fs::remove_all(base);
}

}  // namespace
}  // namespace lumbra
