#include "app/store/bundle_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <stdio.h>
#include <stdlib.h>

namespace lumbra {

namespace fs = std::filesystem;

namespace {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileClose>;

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Closing can report a write error that write() did not.
  int close() { return ::close(std::exchange(m_fd, -1)); }

 private:
  int m_fd;
};

[[noreturn]] void failErrno(const std::string& what, const fs::path& path, int err) {
  // With the error code, so that a full disk can be told from other failures.
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

ZipArchive openArchive(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot read archive: " + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot open archive: " + text);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

// Creates `dir` and its parents once per installation.
class DirectoryMaker {
 public:
  explicit DirectoryMaker(fs::path root) : m_root(std::move(root)) {}
  void make(const fs::path& relative) {
    if (relative.empty() || m_made.count(relative.native())) return;
    fs::create_directories(m_root / relative);
    for (auto p = relative; !p.empty(); p = p.parent_path()) m_made.insert(p.native());
  }
  std::size_t count() const { return m_made.size(); }

 private:
  fs::path m_root;
  std::unordered_set<std::string> m_made;
};

void writeEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::vector<char>& buffer) {
  ZipEntry entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw std::runtime_error("Cannot read " + target.filename().string() + ": " + zip_strerror(archive));
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) failErrno("Cannot create", target, errno);
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0)
      throw std::runtime_error("Cannot decode " + target.filename().string() + ": " + zip_file_strerror(entry.get()));
    if (n == 0) break;
    const char* p = buffer.data();
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t written = ::write(fd.get(), p, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        failErrno("Cannot write", target, errno);
      }
      p += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  if (fd.close() != 0) failErrno("Cannot write", target, errno);
}

struct WriteJob {
  zip_uint64_t index;
  fs::path target;
};

// Reads the entry names and lays out the directories; gives the files to
// write. When two entries name the same file the later one wins, as it would
// when written in archive order.
std::vector<WriteJob> plan(zip_t* archive, const fs::path& staging, BundleInstallResult& result) {
  DirectoryMaker dirs(staging);
  std::vector<WriteJob> jobs;
  std::unordered_map<std::string, std::size_t> byTarget;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* rawName = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!rawName) throw std::runtime_error(std::string("Cannot read entry name: ") + zip_strerror(archive));
    std::string_view name(rawName);
    auto target = bundleEntryTarget(name);
    if (!target) {
      if (name.find_first_not_of('/') != std::string_view::npos) result.skippedEntries.emplace_back(name);
      continue;
    }
    if (name.ends_with('/')) {
      dirs.make(*target);
      continue;
    }
    dirs.make(target->parent_path());
    auto [it, inserted] = byTarget.emplace(target->native(), jobs.size());
    if (inserted)
      jobs.push_back({static_cast<zip_uint64_t>(i), staging / *target});
    else
      jobs[it->second].index = static_cast<zip_uint64_t>(i);
  }
  result.directories = dirs.count();
  result.files = jobs.size();
  return jobs;
}

// Decoding is CPU-bound and file creation waits on the file system, so a few
// threads, each with its own view of the same bytes, finish a large bundle
// several times sooner. Small bundles are not worth a thread.
unsigned writerCount(std::size_t jobs) {
  constexpr std::size_t kFilesPerThread = 64;
  constexpr unsigned kMaxThreads = 4;
  unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  auto wanted = static_cast<unsigned>(std::min<std::size_t>(jobs / kFilesPerThread + 1, kMaxThreads));
  return std::min(wanted, hardware);
}

void writeAll(const std::uint8_t* data, std::size_t size, zip_t* first, const std::vector<WriteJob>& jobs) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&](zip_t* archive) {
    try {
      ZipArchive own;
      if (!archive) {
        own = openArchive(data, size);
        archive = own.get();
      }
      std::vector<char> buffer(256 * 1024);
      for (std::size_t i = next++; i < jobs.size() && !failed; i = next++)
        writeEntry(archive, jobs[i].index, jobs[i].target, buffer);
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < writerCount(jobs.size()); ++t) helpers.emplace_back(work, nullptr);
  work(first);
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

BundleInstallResult extractInto(const std::uint8_t* data, std::size_t size, const fs::path& staging) {
  auto archive = openArchive(data, size);
  BundleInstallResult result;
  auto jobs = plan(archive.get(), staging, result);
  writeAll(data, size, archive.get(), jobs);
  return result;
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

std::optional<fs::path> bundleEntryTarget(std::string_view entryName) {
  fs::path target;
  std::size_t start = 0;
  while (start <= entryName.size()) {
    auto slash = entryName.find('/', start);
    auto end = slash == std::string_view::npos ? entryName.size() : slash;
    auto piece = entryName.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") target /= fs::path(std::string(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (target.empty()) return std::nullopt;
  return target;
}

BundleInstallResult installBundleArchive(const std::uint8_t* data, std::size_t size, const fs::path& bundleDir,
                                         StaleCleanup cleanup) {
  fs::create_directories(bundleDir.parent_path());
  if (cleanup == StaleCleanup::Remove) removeStaleSiblings(bundleDir);
  auto staging = makeSibling(bundleDir, "new");
  try {
    auto result = extractInto(data, size, staging);
    swapIn(staging, bundleDir);
    return result;
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace lumbra
