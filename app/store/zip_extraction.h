// Extracting a zip file from disk into a directory (EXTRACT_ZIP), entry by
// entry, in archive order.
//
// Containment: an entry is written only where its name, taken relative to
// the destination and normalised, stays inside it. Absolute names are
// skipped; "a/../b" is written as "b". (Installed web bundles follow the
// stricter rule of bundle_archive.h, which refuses every ".." piece.)
//
// Blocking: meant for the background worker.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumbra {

// Where entry `name` is written below `root` (normalised, see
// sandbox_paths.h); absent when the entry is skipped.
std::optional<std::filesystem::path> zipEntryTarget(const std::filesystem::path& root, std::string_view name);

struct ZipExtraction {
  int fileCount = 0;
};

// Writes every entry of the archive at `zipPath` below `dest`, which must
// exist; files already there are replaced, others kept. Throws
// std::runtime_error when the archive cannot be opened or an entry cannot be
// decoded or written (entries written before stay).
ZipExtraction extractZipFile(const std::filesystem::path& zipPath, const std::filesystem::path& dest);

}  // namespace lumbra
