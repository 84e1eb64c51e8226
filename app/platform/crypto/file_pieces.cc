#include "app/platform/crypto/file_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lumbra {

namespace {
// Large enough that system calls cost nothing next to hashing, small enough
// to stay in the cache the hash runs from.
constexpr std::size_t kPieceBytes = 256 * 1024;
}  // namespace

FilePieces::FilePieces(const std::filesystem::path& path) : m_path(path) {
  // Non-blocking so that a named pipe in its place is refused instead of waited on.
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (m_fd < 0) {
    m_error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return;
  }
  struct stat info {};
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    m_error = "not a regular file: " + path.string();
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  m_size = static_cast<std::uint64_t>(info.st_size);
}

FilePieces::~FilePieces() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FilePieces::readAll(const std::function<void(std::span<const std::uint8_t>)>& sink) {
  if (m_fd < 0) {
    if (m_error.empty()) m_error = "file already read: " + m_path.string();
    return false;
  }
  std::vector<std::uint8_t> buffer(kPieceBytes);
  bool complete = true;
  for (;;) {
    ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      m_error = "cannot read " + m_path.string() + ": " + std::strerror(errno);
      complete = false;
      break;
    }
    if (n == 0) break;
    sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(m_fd);
  m_fd = -1;
  return complete;
}

}  // namespace lumbra
