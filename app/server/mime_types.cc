/*
 * Picks a content type in two independent ways. A path is cut down to its extension, which is
 * looked up in a constant table; a block of leading bytes is compared with known audio signatures.
 * Both ways end in a fallback type, so a caller gets a usable value for unknown input too. The
 * types returned are views of string literals and stay valid for the life of the program.
 */
#include "app/server/mime_types.h"

#include <array>
#include <cstring>
#include <utility>

namespace lumbra {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Extensions must be written in lower case here, because the comparison folds only the path's
// side. The table is scanned from the top and the first match wins.
constexpr std::array kMimeTable{
    Entry{"mp4", "video/mp4"},
    Entry{"m4s", "video/mp4"},
    Entry{"webm", "video/webm"},
    Entry{"mov", "video/quicktime"},
    Entry{"avi", "video/x-msvideo"},
    Entry{"mkv", "video/x-matroska"},
    Entry{"ts", "video/mp2t"},
    Entry{"mp3", "audio/mpeg"},
    Entry{"wav", "audio/wav"},
    Entry{"ogg", "audio/ogg"},
    Entry{"m4a", "audio/mp4"},
    Entry{"jpg", "image/jpeg"},
    Entry{"jpeg", "image/jpeg"},
    Entry{"png", "image/png"},
    Entry{"gif", "image/gif"},
    Entry{"webp", "image/webp"},
    Entry{"svg", "image/svg+xml"},
    Entry{"ico", "image/x-icon"},
    Entry{"pdf", "application/pdf"},
    Entry{"doc", "application/msword"},
    Entry{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    Entry{"xls", "application/vnd.ms-excel"},
    Entry{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    Entry{"ppt", "application/vnd.ms-powerpoint"},
    Entry{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    Entry{"html", "text/html; charset=utf-8"},
    Entry{"htm", "text/html; charset=utf-8"},
    Entry{"css", "text/css; charset=utf-8"},
    Entry{"js", "application/javascript; charset=utf-8"},
    Entry{"mjs", "application/javascript; charset=utf-8"},
    Entry{"json", "application/json; charset=utf-8"},
    Entry{"map", "application/json"},
    Entry{"xml", "application/xml"},
    Entry{"woff", "font/woff"},
    Entry{"woff2", "font/woff2"},
    Entry{"ttf", "font/ttf"},
    Entry{"otf", "font/otf"},
    Entry{"eot", "application/vnd.ms-fontobject"},
    Entry{"zip", "application/zip"},
    Entry{"tar", "application/x-tar"},
    Entry{"gz", "application/gzip"},
    Entry{"txt", "text/plain"},
    Entry{"csv", "text/csv"},
    Entry{"md", "text/markdown"},
};

constexpr std::string_view kDefaultType = "application/octet-stream";
constexpr std::string_view kDefaultAudioType = "audio/mp4";

// Folds only `a`, so `b` must already be lower case: "MP4" matches "mp4", but not the other way
// round. Bytes outside A-Z are compared as they are.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool startsWith(const std::uint8_t* bytes, std::size_t length, std::string_view magic) {
  return length >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

}  // namespace

// The result is a view into `path` and lives no longer than the text behind it. Cutting at the
// last slash first keeps a dot in a directory name from counting: "v1.2/readme" has no extension,
// while "a.tar.gz" gives "gz".
std::string_view fileExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view mimeTypeForPath(std::string_view path) {
  const std::string_view ext = fileExtension(path);
  if (ext.empty()) return kDefaultType;
  for (const auto& [extension, type] : kMimeTable)
    if (equalsIgnoringAsciiCase(ext, extension)) return type;
  return kDefaultType;
}

std::string_view sniffAudioType(const std::uint8_t* prefix, std::size_t length) {
  // In MP4 the first four bytes are the box size, so the tag is looked for at offset 4; the length
  // check covers bytes 4 to 7.
  if (length >= 8 && std::memcmp(prefix + 4, "ftyp", 4) == 0) return "audio/mp4";
  if (startsWith(prefix, length, "ID3")) return "audio/mpeg";
  // An MPEG frame starts with eleven set bits: 0xFF, then a byte of 0xE0 or more. FF FB matches,
  // FF D8 does not.
  if (length >= 2 && prefix[0] == 0xFF && prefix[1] > 0xDF) return "audio/mpeg";
  if (startsWith(prefix, length, "OggS")) return "audio/ogg";
  if (startsWith(prefix, length, "RIFF")) return "audio/wav";
  return kDefaultAudioType;
}

}  // namespace lumbra
