// A span of an open file as a response body, read (and decrypted, for
// encrypted audio) one piece at a time as the server asks for it, so memory
// stays at one chunk per response whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "app/platform/crypto/stream_sessions.h"
#include "app/server/http_exchange.h"

namespace lumbra {

// A file descriptor closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

// Reads exactly n bytes at offset; throws std::runtime_error when the file
// fails or ends first.
void readExactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n);

struct BodySpan {
  std::uint64_t offset = 0;  // where reading starts
  std::uint64_t count = 0;   // bytes read from there
  std::uint64_t skip = 0;    // leading bytes read (and decrypted) but not sent
};

class FileBodyStream final : public BodySource {
 public:
  // Told why a body stopped after its status line went out.
  using EndedEarly = std::function<void(std::string_view reason)>;

  // Sends span of fd, decrypted with decryptor when given.
  FileBodyStream(UniqueFd fd, BodySpan span, std::unique_ptr<CtrDecryptor> decryptor, EndedEarly endedEarly);
  ~FileBodyStream() override;
  FileBodyStream(const FileBodyStream&) = delete;
  FileBodyStream& operator=(const FileBodyStream&) = delete;

  std::uint64_t size() const override { return m_size; }
  std::size_t read(std::span<std::byte> buffer) override;
  void endedEarly(std::string_view reason) noexcept override;

  // Streams alive in the process (tests check that abandoned ones are freed).
  static std::size_t openCount();

 private:
  void release();

  UniqueFd m_fd;
  std::uint64_t m_size;
  std::uint64_t m_position;
  std::uint64_t m_remainingToRead;
  std::uint64_t m_remainingToSkip;
  std::unique_ptr<CtrDecryptor> m_decryptor;
  EndedEarly m_endedEarly;
};

}  // namespace lumbra
