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

#include "app/store/zip_extraction.h"

namespace lumbra {

// Whether leftovers of an interrupted installation next to the bundle
// directory are removed first. Only safe when no other installation of the
// same directory is running.
enum class StaleCleanup { Remove, Keep };

// Replaces `bundleDir` with the archive's entries (zip_extraction.h, its
// containment rule too). Throws std::runtime_error (the previous content then
// unchanged) when the archive cannot be decoded or a file cannot be written.
ZipExtraction installBundleArchive(const std::uint8_t* data, std::size_t size, const std::filesystem::path& bundleDir,
                                   StaleCleanup cleanup);

}  // namespace lumbra
