// Sends a span of an open file as a server response body, one chunk at a
// time: the next chunk is read (and decrypted, for encrypted audio) only when
// the previous one has been written to the client, so memory stays at one
// chunk per response whatever the file's size.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/platform/crypto/stream_sessions.h"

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

struct BodyCallbacks {
  // The response stopped before its last byte (the client went away, or the
  // file failed); the text says why.
  std::function<void(const std::string& reason)> endedEarly;
  // Ends the connection under a response that cannot be finished.
  std::function<void()> abortConnection;
};

class FileBodyStream {
 public:
  // Bodies up to this size are read in one piece while the request is handled.
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Streams span of fd into msg's body, decrypting with decryptor when given.
  // The stream belongs to msg from here on and ends with it.
  static void attach(SoupServerMessage* msg, UniqueFd fd, BodySpan span, std::unique_ptr<CtrDecryptor> decryptor,
                     BodyCallbacks callbacks);

  // Streams alive in the process (tests check that aborted ones are freed).
  static std::size_t openCount();

  ~FileBodyStream();

 private:
  FileBodyStream(SoupServerMessage* msg, UniqueFd fd, BodySpan span, std::unique_ptr<CtrDecryptor> decryptor,
                 BodyCallbacks callbacks);
  static void onWroteChunk(SoupServerMessage* msg, gpointer self);
  static void onWroteBody(SoupServerMessage* msg, gpointer self);
  static void onFinished(SoupServerMessage* msg, gpointer self);

  void pump();
  void appendNextChunk();
  void fail(const std::string& reason);

  SoupServerMessage* m_msg;  // owns this
  UniqueFd m_fd;
  std::uint64_t m_position;
  std::uint64_t m_remainingToRead;
  std::uint64_t m_remainingToSkip;
  std::uint64_t m_remainingToSend;
  std::unique_ptr<CtrDecryptor> m_decryptor;
  BodyCallbacks m_callbacks;
  bool m_failed = false;
  bool m_bodyWritten = false;
};

}  // namespace lumbra
