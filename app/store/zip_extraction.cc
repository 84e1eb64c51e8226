/*
 * Unpacks a zip archive, held in a file or in memory, below a destination directory. One thread
 * first reads the entry names, creates the directories and builds a list with one job per target
 * path; only then do the writers start, so they can rely on the directories being there. The
 * writers share that list through an atomic counter, and each uses its own libzip handle, since
 * one handle must not be used by several threads at once. The first failure stops the work and is
 * rethrown after the threads have joined; files written by then stay on disk.
 */
#include "app/store/zip_extraction.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/store/zip_handles.h"
#include "base/path_pieces.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

// Owns a descriptor, so an exception during writing still closes it. An explicit close() leaves -1
// behind, which keeps the destructor from closing the same number again.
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

ZipArchive openMemory(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: it stays the caller's and must outlive the archive,
  // which reads from it on demand.
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot read archive: " + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // libzip takes over the source only when opening succeeds, so it is freed on this path alone.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot open archive: " + text);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

ZipArchive open(const ZipSource& source) {
  if (!source.file.empty()) {
    std::string why;
    auto archive = openZipFile(source.file, why);
    if (!archive) throw std::runtime_error("Cannot open ZIP " + source.file.string() + ": " + why);
    return archive;
  }
  return openMemory(source.data, source.size);
}

// Creates each directory and its parents once per extraction.
class DirectoryMaker {
 public:
  explicit DirectoryMaker(fs::path root) : m_root(std::move(root)) {}
  void make(const fs::path& relative) {
    // An empty path means the destination itself, as for a top-level file.
    if (relative.empty() || m_made.count(relative.native())) return;
    fs::create_directories(m_root / relative);
    // "a/b/c" also records "a/b" and "a", so count() gives 3 and a later "a/b" needs no file
    // system call. The path must be relative: the parent of "/" is "/" again, and the loop would
    // not end.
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
  // A link planted where a file goes is not followed out of the destination.
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) failErrno("Cannot create", target, errno);
  // Reads until libzip reports 0, because it compares the checksum only at the end of the data; a
  // mismatch arrives as a negative count.
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0)
      throw std::runtime_error("Cannot decode " + target.filename().string() + ": " + zip_file_strerror(entry.get()));
    if (n == 0) break;
    const char* p = buffer.data();
    auto left = static_cast<std::size_t>(n);
    // write() may accept only part: of 262144 bytes, 100000 written leaves 162144 for the next
    // round.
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

// Reads the entry names and lays out the directories; gives the files to write.
std::vector<WriteJob> plan(zip_t* archive, const fs::path& dest, ZipExtraction& result) {
  DirectoryMaker dirs(dest);
  std::vector<WriteJob> jobs;
  std::unordered_map<std::string, std::size_t> byTarget;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* rawName = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!rawName) throw std::runtime_error(std::string("Cannot read entry name: ") + zip_strerror(archive));
    std::string_view name(rawName);
    auto target = zipEntryTarget(name);
    if (!target) {
      result.skippedEntries.emplace_back(name);
      continue;
    }
    if (name.ends_with('/')) {
      dirs.make(*target);
      continue;
    }
    dirs.make(target->parent_path());
    // Two entries for one target become one job, and the later entry wins: "a/x", "b", "a/./x"
    // give two jobs with indexes 2 and 1. Without this, two threads could truncate and write the
    // same file together.
    auto [it, inserted] = byTarget.emplace(target->native(), jobs.size());
    if (inserted)
      jobs.push_back({static_cast<zip_uint64_t>(i), dest / *target});
    else
      jobs[it->second].index = static_cast<zip_uint64_t>(i);
  }
  result.directories = dirs.count();
  result.files = jobs.size();
  return jobs;
}

// Decoding is CPU-bound and file creation waits on the file system, so a few
// threads, each with its own view of the same archive, finish a large one
// several times sooner. Small archives are not worth a thread.
unsigned writerCount(std::size_t jobs) {
  constexpr std::size_t kFilesPerThread = 64;
  constexpr unsigned kMaxThreads = 4;
  unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  // 63 files give one thread, 64 give two, and from 192 the limit of four applies. The hardware
  // count may be reported as 0, hence the minimum of 1 above.
  auto wanted = static_cast<unsigned>(std::min<std::size_t>(jobs / kFilesPerThread + 1, kMaxThreads));
  return std::min(wanted, hardware);
}

void writeAll(const ZipSource& source, zip_t* first, const std::vector<WriteJob>& jobs) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&](zip_t* archive) {
    try {
      ZipArchive own;
      if (!archive) {
        // Opened inside the try, since an exception leaving a helper thread would end the process.
        own = open(source);
        archive = own.get();
      }
      std::vector<char> buffer(256 * 1024);
      // Each increment hands an index to exactly one thread. The flag is checked between files, so
      // a file in progress elsewhere is still finished after a failure.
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
  // The helpers use this function's locals by reference, so they must end before it returns or
  // throws.
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Decides by the text alone: "a//./b" becomes "a/b", while "a/../b" is refused even though it
// would stay inside. "./" leaves no piece and is refused too.
std::optional<fs::path> zipEntryTarget(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  fs::path target;
  for (std::string_view piece : splitAtSlashes(name, EmptyPieces::Drop)) {
    if (piece == "..") return std::nullopt;
    if (piece != ".") target /= fs::path(std::string(piece));
  }
  if (target.empty()) return std::nullopt;
  return target;
}

ZipExtraction extractZip(const ZipSource& source, const fs::path& dest) {
  auto archive = open(source);
  ZipExtraction result;
  auto jobs = plan(archive.get(), dest, result);
  writeAll(source, archive.get(), jobs);
  return result;
}

}  // namespace lumbra
