#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumbra {

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kRandomChars = 6;  // mkstemps' XXXXXX

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + p.string());
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  ~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }
  // Closing reports write errors that write() and fsync() may not have.
  int close() {
    int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }
  void renamed() { m_path.clear(); }

 private:
  int m_fd;
  std::string m_path;
};

void writeAll(const TempFile& file, std::string_view content, const std::filesystem::path& target) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(file.fd(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", target, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Without this a power cut after the rename may bring back the old name's
// content, or no file at all for a new one.
void syncDirectory(const std::filesystem::path& dir, const std::filesystem::path& target) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("Cannot open the directory of", target, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; the rename is then as durable
  // as they make it.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) fail("Cannot flush the directory of", target, err);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view content) {
  auto dir = target.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir);
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  name += kTempSuffix;
  std::string tmpl = (dir / name).string();
  int fd = mkstemps(tmpl.data(), static_cast<int>(kTempSuffix.size()));
  if (fd < 0) fail("Cannot create temporary file for", target, errno);
  TempFile temp(fd, tmpl);
  writeAll(temp, content, target);
  if (::fsync(temp.fd()) != 0) fail("Cannot flush", target, errno);
  if (::fchmod(temp.fd(), 0600) != 0) fail("Cannot set the mode of", target, errno);
  if (temp.close() != 0) fail("Cannot write", target, errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) fail("Cannot replace", target, errno);
  temp.renamed();
  syncDirectory(dir, target);
}

bool isAtomicWriteLeftover(std::string_view name) {
  // "." + at least one character + "." + six random characters + ".tmp"
  if (name.size() < 1 + 1 + 1 + kRandomChars + kTempSuffix.size()) return false;
  if (name.front() != '.' || !name.ends_with(kTempSuffix)) return false;
  std::string_view stem = name.substr(0, name.size() - kTempSuffix.size());
  std::string_view random = stem.substr(stem.size() - kRandomChars);
  if (stem[stem.size() - kRandomChars - 1] != '.') return false;
  for (char c : random) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& dir) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code entryError;
      if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
      if (!isAtomicWriteLeftover(it->path().filename().string())) continue;
      if (std::filesystem::remove(it->path(), entryError)) ++removed;
    }
  } catch (...) {
    // What could not be removed now is tried again at the next start.
  }
  return removed;
}

}  // namespace lumbra
