#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace lumbra {

namespace {

enum class ReadOutcome { Read, CannotOpen, CannotRead };

// A store read is a handful of system calls: a stream's buffers, locale and
// copies cost more than reading a small record itself.
ReadOutcome readInto(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadOutcome::CannotOpen;
  // A regular file is read to the size it had when opened: one read for a
  // record, without a second to meet the end. Others are read to their end.
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  std::string content(sized ? static_cast<std::size_t>(info.st_size) : 4096, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (sized && filled == static_cast<std::size_t>(info.st_size)) break;
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return ReadOutcome::CannotRead;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  content.resize(filled);
  out = std::move(content);
  return ReadOutcome::Read;
}

}  // namespace

std::optional<std::string> readFileContents(const std::filesystem::path& path) {
  std::string content;
  if (readInto(path, content) != ReadOutcome::Read) return std::nullopt;
  return content;
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::string content;
  switch (readInto(path, content)) {
    case ReadOutcome::Read: break;
    case ReadOutcome::CannotOpen: throw std::runtime_error("Cannot open " + path.string());
    case ReadOutcome::CannotRead: throw std::runtime_error("Cannot read " + path.string());
  }
  return content;
}

}  // namespace lumbra
