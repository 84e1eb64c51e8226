// Content types the local file server sends: by file extension for files on
// disk, by magic bytes for decrypted audio whose name says nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumbra {

// The text after the last "." of the last path segment, or empty when there
// is none (a name whose only dot is its first character has none either).
std::string_view fileExtension(std::string_view path);

// Content type for a file path by its extension, compared case-insensitively;
// "application/octet-stream" for anything unknown.
std::string_view mimeTypeForPath(std::string_view path);

// Audio content type from the first plaintext bytes of a file (at most 16 are
// looked at): MP4 "ftyp", MP3 "ID3" or frame sync, Ogg, RIFF/WAV; "audio/mp4"
// when nothing matches.
std::string_view sniffAudioType(const std::uint8_t* prefix, std::size_t length);

}  // namespace lumbra
