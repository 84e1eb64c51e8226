// Turning the rest of a local-server URL path into a file-system path safely.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Decodes %XX escapes (nothing else: "+" stays "+"). Throws
// std::invalid_argument for a "%" not followed by two hexadecimal digits.
std::string percentDecode(std::string_view text);

// The value of field `name` in a query string, decoded as an HTML form is
// ("+" is a space, then %XX escapes); empty when absent. Pieces without "=",
// or whose escapes are malformed, are left out, and of several fields with
// the same name the last counts.
std::string queryField(std::string_view query, std::string_view name);

// True when a "/"-separated piece is "." or "..", or the text holds a NUL
// byte (which the file system would cut the name at). Such a path could leave
// the directory it is meant for, so it is answered as a missing file.
bool hasUnsafePiece(std::string_view decodedPath);

// The non-empty "/"-separated pieces joined with "/" under the root:
// "Users/a/b.mp4" and "/Users//a/b.mp4" both give "/Users/a/b.mp4".
std::string joinFromRoot(std::string_view decodedPath);

// Whether `path` lies inside `dir` (or is it) once symbolic links are
// resolved. False when either does not exist.
bool isInsideDirectory(const std::filesystem::path& path, const std::filesystem::path& dir);

// Opens `path` with `flags` only when it lies inside one of `dirs` once
// symbolic links are resolved. The kernel checks each step as it opens
// (openat2 with RESOLVE_BENEATH), so nothing can be swapped in between a
// check and the open. Returns -1 with errno set (ENOENT when the path leads
// outside every directory).
int openInsideDirectories(const std::filesystem::path& path, const std::vector<std::filesystem::path>& dirs, int flags);

}  // namespace lumbra
