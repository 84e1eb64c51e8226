// Owners of libzip's handles, for the code that reads archives.
#pragma once

#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>

namespace lumbra {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// An archive opened for reading; dropping it discards it (nothing is written).
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
// One entry opened for reading.
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileClose>;

// Opens the archive at `path` for reading; null on failure, with libzip's
// text of the reason in `error`.
ZipArchive openZipFile(const std::filesystem::path& path, std::string& error);

}  // namespace lumbra
