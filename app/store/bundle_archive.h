// Installing a downloaded web bundle (a zip archive held in memory) as the
// content of its bundle directory, all or nothing.
//
// The archive is decoded and written into a fresh sibling directory
// (".<name>.new-XXXXXX" next to the bundle directory) and swapped in only
// when every entry was written; a corrupt or truncated archive therefore
// leaves the working copy untouched, so the shell can still start offline.
//
// Blocking: meant for the background worker. It touches nothing but the
// file system and never logs (the log buffer belongs to the loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// The path an archive entry is written to, relative to the bundle directory:
// the name split at "/", empty and "." pieces dropped (so a leading "/" is
// dropped too). Absent when a piece is ".." or nothing is left.
std::optional<std::filesystem::path> bundleEntryTarget(std::string_view entryName);

// Whether leftovers of an interrupted installation next to the bundle
// directory are removed first. Only safe when no other installation of the
// same directory is running.
enum class StaleCleanup { Remove, Keep };

struct BundleInstallResult {
  std::size_t files = 0;
  std::size_t directories = 0;
  std::vector<std::string> skippedEntries;  // names that would climb out of the directory
};

// Replaces `bundleDir` with the archive's entries, keeping their relative
// paths. Throws std::runtime_error (the previous content then unchanged) when
// the archive cannot be decoded or a file cannot be written.
BundleInstallResult installBundleArchive(const std::uint8_t* data, std::size_t size,
                                         const std::filesystem::path& bundleDir, StaleCleanup cleanup);

}  // namespace lumbra
