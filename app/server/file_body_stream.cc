/*
 * Turns a stretch of an open file into body bytes. Each read() fetches the next piece through
 * readExactly() at a position the stream tracks itself, decrypts it in place when there is a
 * decryptor, then cuts off what remains of the leading skip. The descriptor and the decryptor are
 * dropped once the last byte is read or the body is cut short, even if the stream object lives on.
 */
#include "app/server/file_body_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lumbra {

namespace {

std::atomic<std::size_t> g_openStreams{0};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &o) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) ::close(m_fd);
}

void readExactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // pread may return fewer bytes than asked, so the loop advances and asks again; it leaves the
    // descriptor's own file position alone.
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("Read failed: ") + std::strerror(errno));
    }
    if (got == 0) throw std::runtime_error("File ended before the requested range");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
}

// span.skip must not exceed span.count, or the unsigned size wraps; count 100 with skip 5
// announces 95 bytes.
FileBodyStream::FileBodyStream(UniqueFd fd, BodySpan span, std::unique_ptr<CtrDecryptor> decryptor,
                               EndedEarly endedEarly)
    : m_fd(std::move(fd)),
      m_size(span.count - span.skip),
      m_position(span.offset),
      m_remainingToRead(span.count),
      m_remainingToSkip(span.skip),
      m_decryptor(std::move(decryptor)),
      m_endedEarly(std::move(endedEarly)) {
  ++g_openStreams;
}

FileBodyStream::~FileBodyStream() { --g_openStreams; }

std::size_t FileBodyStream::openCount() { return g_openStreams.load(); }

// Skipped bytes (fewer than one cipher block) can take a read of their own
// when the buffer is that small.
std::size_t FileBodyStream::read(std::span<std::byte> buffer) {
  auto* out = reinterpret_cast<std::uint8_t*>(buffer.data());
  while (m_remainingToRead > 0 && !buffer.empty()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_remainingToRead));
    readExactly(m_fd.get(), m_position, out, n);
    if (m_decryptor) m_decryptor->process(out, out, n);
    m_position += n;
    m_remainingToRead -= n;
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(m_remainingToSkip, n));
    m_remainingToSkip -= skip;
    if (m_remainingToRead == 0) release();  // the file is not needed any more
    // Returning 0 here would break the rule that a read yields at least one byte while any remain.
    // With skip 5 and a 4-byte buffer, the first pass drops 4 bytes and the second drops 1 and
    // returns 3.
    if (skip == n) continue;
    if (skip > 0) std::memmove(out, out + skip, n - skip);
    return n - skip;
  }
  throw std::runtime_error("Read past the end of the body");
}

void FileBodyStream::endedEarly(std::string_view reason) noexcept {
  release();
  try {
    if (m_endedEarly) m_endedEarly(reason);
  } catch (...) {
    // Only a log line is lost.
  }
}

void FileBodyStream::release() {
  m_fd = UniqueFd();
  m_decryptor.reset();
}

}  // namespace lumbra
