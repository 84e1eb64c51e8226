#include "app/server/file_body_stream.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumbra {

namespace {

std::atomic<std::size_t> g_openStreams{0};

constexpr const char* kStreamKey = "lumbra-file-body-stream";

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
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

FileBodyStream::FileBodyStream(SoupServerMessage* msg, UniqueFd fd, BodySpan span,
                               std::unique_ptr<CtrDecryptor> decryptor, BodyCallbacks callbacks)
    : m_msg(msg),
      m_fd(std::move(fd)),
      m_position(span.offset),
      m_remainingToRead(span.count),
      m_remainingToSkip(span.skip),
      m_remainingToSend(span.count - span.skip),
      m_decryptor(std::move(decryptor)),
      m_callbacks(std::move(callbacks)) {
  ++g_openStreams;
}

FileBodyStream::~FileBodyStream() { --g_openStreams; }

std::size_t FileBodyStream::openCount() { return g_openStreams.load(); }

void FileBodyStream::attach(SoupServerMessage* msg, UniqueFd fd, BodySpan span, std::unique_ptr<CtrDecryptor> decryptor,
                            BodyCallbacks callbacks) {
  std::unique_ptr<FileBodyStream> stream(
      new FileBodyStream(msg, std::move(fd), span, std::move(decryptor), std::move(callbacks)));
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  // A failure here, before anything is attached, is still the handler's to
  // answer (with a 500).
  stream->appendNextChunk();
  if (stream->m_remainingToSend == 0 && !stream->m_callbacks.endedEarly) {  // all in one piece
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    return;
  }
  // The message owns the stream from here: when it is finalised (finished or
  // aborted) the file and the decryptor go with it.
  FileBodyStream* raw = stream.release();
  g_object_set_data_full(G_OBJECT(msg), kStreamKey, raw, [](gpointer p) { delete static_cast<FileBodyStream*>(p); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(onWroteChunk), raw);
  g_signal_connect(msg, "wrote-body", G_CALLBACK(onWroteBody), raw);
  g_signal_connect(msg, "finished", G_CALLBACK(onFinished), raw);
}

void FileBodyStream::onWroteChunk(SoupServerMessage*, gpointer self) { static_cast<FileBodyStream*>(self)->pump(); }

void FileBodyStream::onWroteBody(SoupServerMessage*, gpointer self) {
  static_cast<FileBodyStream*>(self)->m_bodyWritten = true;
}

void FileBodyStream::onFinished(SoupServerMessage*, gpointer self) {
  auto* stream = static_cast<FileBodyStream*>(self);
  if (!stream->m_bodyWritten && !stream->m_failed && stream->m_callbacks.endedEarly)
    stream->m_callbacks.endedEarly("Connection closed before the response was complete");
  stream->m_fd = UniqueFd();
  stream->m_decryptor.reset();
}

void FileBodyStream::pump() {
  if (m_failed) return;
  try {
    appendNextChunk();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

// Appends the next chunk with something to send, or completes the body.
// Skipped bytes can span more than one read.
void FileBodyStream::appendNextChunk() {
  SoupMessageBody* body = soup_server_message_get_response_body(m_msg);
  while (m_remainingToRead > 0) {
    const std::size_t n = m_remainingToRead < kChunkSize ? static_cast<std::size_t>(m_remainingToRead) : kChunkSize;
    std::unique_ptr<std::uint8_t, decltype(&g_free)> buffer(static_cast<std::uint8_t*>(g_malloc(n)), &g_free);
    readExactly(m_fd.get(), m_position, buffer.get(), n);
    if (m_decryptor) m_decryptor->process(buffer.get(), buffer.get(), n);
    m_position += n;
    m_remainingToRead -= n;
    const std::size_t skip = m_remainingToSkip < n ? static_cast<std::size_t>(m_remainingToSkip) : n;
    m_remainingToSkip -= skip;
    if (skip == n) continue;
    if (skip > 0) std::memmove(buffer.get(), buffer.get() + skip, n - skip);
    m_remainingToSend -= n - skip;
    if (m_remainingToRead == 0) m_fd = UniqueFd();  // the file is not needed any more
    soup_message_body_append(body, SOUP_MEMORY_TAKE, buffer.release(), n - skip);
    return;
  }
  m_fd = UniqueFd();
  soup_message_body_complete(body);
}

void FileBodyStream::fail(const std::string& reason) {
  m_failed = true;
  m_fd = UniqueFd();
  m_decryptor.reset();
  if (m_callbacks.endedEarly) m_callbacks.endedEarly(reason);
  // The status and length are already promised; the only honest end is to
  // drop the connection. One more byte makes libsoup notice it at once
  // instead of waiting for a chunk that never comes.
  if (m_callbacks.abortConnection) m_callbacks.abortConnection();
  static const char kPoke = 0;
  soup_message_body_append(soup_server_message_get_response_body(m_msg), SOUP_MEMORY_STATIC, &kPoke, 1);
}

}  // namespace lumbra
