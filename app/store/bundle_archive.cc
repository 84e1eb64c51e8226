#include "app/store/bundle_archive.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <stdio.h>
#include <stdlib.h>

namespace lumbra {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failErrno(const std::string& what, const fs::path& path, int err) {
  // With the error code, so that a full disk can be told from other failures.
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// ".<name>." — the prefix of every staging and leftover directory of a bundle.
std::string siblingPrefix(const fs::path& bundleDir) {
  std::string prefix(1, '.');
  prefix += bundleDir.filename().native();
  prefix += '.';
  return prefix;
}

fs::path makeSibling(const fs::path& bundleDir, std::string_view kind) {
  std::string name = siblingPrefix(bundleDir);
  name += kind;
  name += "-XXXXXX";
  std::string pattern = (bundleDir.parent_path() / name).native();
  if (!::mkdtemp(pattern.data())) failErrno("Cannot create", pattern, errno);
  return pattern;
}

void removeStaleSiblings(const fs::path& bundleDir) {
  std::error_code ec;
  const std::string prefix = siblingPrefix(bundleDir);
  for (const auto& entry : fs::directory_iterator(bundleDir.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.starts_with("new-") || rest.starts_with("old-")) fs::remove_all(entry.path(), ec);
  }
}

// Puts `staging` in place of `bundleDir` without the swap itself being a
// step where the directory is missing, on file systems that can exchange two
// names; elsewhere moves the old copy aside first.
void swapInByRenames(const fs::path& staging, const fs::path& bundleDir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(bundleDir))) {
    if (::rename(staging.c_str(), bundleDir.c_str()) != 0) failErrno("Cannot move into place", bundleDir, errno);
    return;
  }
  auto old = makeSibling(bundleDir, "old");
  if (::rename(bundleDir.c_str(), old.c_str()) != 0) {
    int err = errno;
    fs::remove(old, ec);
    failErrno("Cannot move aside", bundleDir, err);
  }
  if (::rename(staging.c_str(), bundleDir.c_str()) != 0) {
    int err = errno;
    ::rename(old.c_str(), bundleDir.c_str());
    failErrno("Cannot move into place", bundleDir, err);
  }
  fs::remove_all(old, ec);
}

// Puts `staging` in place of `bundleDir`; what was there is removed. Another
// installation of the same bundle may finish at the same moment: whichever
// swaps last wins, and neither fails because of the other.
void swapIn(const fs::path& staging, const fs::path& bundleDir) {
  std::error_code ec;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The reader (the local file server's thread) sees the old or the new copy, never none.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundleDir.c_str(), RENAME_EXCHANGE) == 0) {
      fs::remove_all(staging, ec);
      return;
    }
    if (errno == EINVAL || errno == ENOSYS) return swapInByRenames(staging, bundleDir);
    if (errno != ENOENT) failErrno("Cannot move into place", bundleDir, errno);
    // No copy there yet.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundleDir.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL || errno == ENOSYS) return swapInByRenames(staging, bundleDir);
    if (errno != EEXIST && errno != ENOTEMPTY) failErrno("Cannot move into place", bundleDir, errno);
    // Another installation got there first: exchange with its copy.
  }
  failErrno("Cannot move into place", bundleDir, EBUSY);
}

}  // namespace

ZipExtraction installBundleArchive(const std::uint8_t* data, std::size_t size, const fs::path& bundleDir,
                                   StaleCleanup cleanup) {
  fs::create_directories(bundleDir.parent_path());
  if (cleanup == StaleCleanup::Remove) removeStaleSiblings(bundleDir);
  auto staging = makeSibling(bundleDir, "new");
  try {
    auto result = extractZip(ZipSource::memory(data, size), staging);
    swapIn(staging, bundleDir);
    return result;
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace lumbra
