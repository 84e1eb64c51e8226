// Extracting a zip archive into a directory: the one engine behind installed
// web bundles and EXTRACT_ZIP.
//
// Containment, one rule for every archive: an entry's name is split at "/",
// empty and "." pieces are dropped, and the rest is written below the
// destination. An entry is skipped when its name is absolute (starts with
// "/"), has a ".." piece anywhere, or leaves nothing. No entry is ever
// written outside the destination, whatever the names look like after
// normalisation.
//
// Blocking: meant for the background worker. Large archives are written by a
// few threads, each with its own view of the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Where entry `name` is written, relative to the destination; absent when the
// entry is skipped.
std::optional<std::filesystem::path> zipEntryTarget(std::string_view name);

// Where the archive's bytes are: in memory (a downloaded bundle) or a file.
struct ZipSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::filesystem::path file;

  static ZipSource memory(const std::uint8_t* data, std::size_t size) { return {data, size, {}}; }
  static ZipSource onDisk(std::filesystem::path file) { return {nullptr, 0, std::move(file)}; }
};

struct ZipExtraction {
  std::size_t files = 0;
  std::size_t directories = 0;
  std::vector<std::string> skippedEntries;  // names the rule refused
};

// Writes every entry below `dest`, which must exist; a file already there is
// replaced, others are kept. When two entries name the same file the later
// one wins, as in archive order. Throws std::runtime_error when the archive
// cannot be opened or an entry cannot be decoded or written (entries written
// before stay).
ZipExtraction extractZip(const ZipSource& source, const std::filesystem::path& dest);

}  // namespace lumbra
