/*
 * Carries numbered frames over a non-blocking socket, driven by GLib main loop sources. Incoming
 * bytes go straight into the buffer that the reader's space() offers, and commit() then moves the
 * reader from header to payload or to skipping, giving an event when a frame ends. Outgoing frames
 * wait in a queue that is written at once where possible and otherwise from a write source that
 * exists only while something waits. Every way of closing goes through shut().
 */
#include "base/frame_socket.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace lumbra {
namespace {

// Goes from the last byte to the first: 02 01 gives 0x0102 = 258. The cast keeps bytes above 0x7F
// from being sign-extended.
std::uint64_t readLittleEndian(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void appendLittleEndian(std::string& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One wake-up takes at most this much: a large reply does not keep the
// main loop from everything else while it arrives.
constexpr std::size_t kReadsPerWake = 16;
constexpr std::size_t kFirstPayloadBytes = 64 * 1024;
constexpr std::size_t kDiscardBytes = 64 * 1024;

}  // namespace

std::string frameHeader(std::uint64_t number, std::uint32_t length) {
  std::string header;
  header.reserve(FrameReader::kHeaderBytes);
  appendLittleEndian(header, length, 4);
  appendLittleEndian(header, number, 8);
  return header;
}

// Must not return an empty span: recv() would then give 0, which onReadable() takes for the end of
// the connection. For a 200000-byte payload the buffer grows to 65536, 131072 and then 200000
// bytes.
std::span<char> FrameReader::space() {
  if (m_skipLeft > 0) {
    if (!m_discard) m_discard = std::make_unique_for_overwrite<char[]>(kDiscardBytes);
    return {m_discard.get(), static_cast<std::size_t>(std::min<std::uint64_t>(m_skipLeft, kDiscardBytes))};
  }
  if (m_inPayload) {
    // Grown as it fills: a header alone never holds the memory it declares.
    if (m_payloadFill == m_payload.size())
      m_payload.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(m_length, std::max<std::size_t>(2 * m_payload.size(), kFirstPayloadBytes))));
    return {m_payload.data() + m_payloadFill, m_payload.size() - m_payloadFill};
  }
  return {m_header + m_headerFill, kHeaderBytes - m_headerFill};
}

std::optional<FrameReader::Event> FrameReader::commit(std::size_t count) {
  if (m_skipLeft > 0) {
    m_skipLeft -= std::min<std::uint64_t>(count, m_skipLeft);
    if (m_skipLeft > 0) return std::nullopt;
    m_discard.reset();
    return Event{Event::Kind::Oversized, m_number, {}, m_length};
  }
  if (m_inPayload) {
    m_payloadFill += count;
    if (m_payloadFill < m_length) return std::nullopt;
    m_inPayload = false;
    Event event{Event::Kind::Frame, m_number, std::move(m_payload), m_length};
    // A moved-from string has unspecified content, so it is reset before the next frame.
    m_payload = {};
    return event;
  }
  m_headerFill += count;
  if (m_headerFill < kHeaderBytes) return std::nullopt;
  m_headerFill = 0;
  m_length = readLittleEndian(m_header, 4);
  m_number = readLittleEndian(m_header + 4, 8);
  // The limit is compared only when a header completes; a payload already under way is not
  // affected by a later setMaxPayload().
  if (m_length > m_maxPayload) {
    m_skipLeft = m_length;
    return std::nullopt;
  }
  // An empty payload needs no further bytes, so its frame ends with the header.
  if (m_length == 0) return Event{Event::Kind::Frame, m_number, {}, 0};
  m_payload.clear();
  m_payloadFill = 0;
  m_inPayload = true;
  return std::nullopt;
}

// The reader's limit comes from m_callbacks because the parameter has already been moved from;
// this needs m_callbacks to stay declared before m_reader.
FrameSocket::FrameSocket(int fd, Callbacks callbacks)
    : m_fd(fd), m_callbacks(std::move(callbacks)), m_reader(m_callbacks.maxPayload) {
  g_unix_set_fd_nonblocking(m_fd, TRUE, nullptr);
  m_readSource = g_unix_fd_add(m_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onReadable, this);
}

FrameSocket::~FrameSocket() { shut(false); }

void FrameSocket::setCallbacks(Callbacks callbacks) {
  m_callbacks = std::move(callbacks);
  m_reader.setMaxPayload(m_callbacks.maxPayload);
}

bool FrameSocket::send(std::uint64_t number, std::string_view payload) {
  if (m_fd < 0 || payload.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  std::string frame = frameHeader(number, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  m_outgoing.push_back(std::move(frame));
  if (m_writeSource != 0) return true;  // already waiting for room
  if (!flush()) {
    shut(false);
    return false;
  }
  if (!m_outgoing.empty())
    m_writeSource = g_unix_fd_add(m_fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR), &onWritable, this);
  return true;
}

// Writes what the socket takes now; false when the connection failed.
bool FrameSocket::flush() {
  while (!m_outgoing.empty()) {
    const std::string& front = m_outgoing.front();
    // With MSG_NOSIGNAL, a closed other end gives an error here instead of a SIGPIPE that could
    // end the process.
    const ssize_t written = ::send(m_fd, front.data() + m_outgoingSent, front.size() - m_outgoingSent, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;  // EWOULDBLOCK is the same here
      return false;
    }
    // The socket may take only part of a frame; the offset lets the next call resume in the middle
    // of it.
    m_outgoingSent += static_cast<std::size_t>(written);
    if (m_outgoingSent == front.size()) {
      m_outgoing.pop_front();
      m_outgoingSent = 0;
    }
  }
  return true;
}

gboolean FrameSocket::onWritable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<FrameSocket*>(data);
  if (!self->flush()) {
    // This source ends through the return value, so its id is cleared to keep shut() from removing
    // it as well. After shut() the object may be gone, and self is not used again.
    self->m_writeSource = 0;
    self->shut(true);
    return G_SOURCE_REMOVE;
  }
  if (!self->m_outgoing.empty()) return G_SOURCE_CONTINUE;
  self->m_writeSource = 0;
  return G_SOURCE_REMOVE;
}

gboolean FrameSocket::onReadable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<FrameSocket*>(data);
  // Held outside the object, so that its destruction by a callback can be seen without touching
  // self.
  const std::weak_ptr<bool> alive = self->m_alive;
  for (std::size_t i = 0; i < kReadsPerWake; ++i) {
    const std::span<char> space = self->m_reader.space();
    const ssize_t got = ::recv(fd, space.data(), space.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    // Zero means that the other end has closed; it is handled like a failed read.
    if (got <= 0) {
      self->m_readSource = 0;
      self->shut(true);
      return G_SOURCE_REMOVE;
    }
    auto event = self->m_reader.commit(static_cast<std::size_t>(got));
    if (!event) continue;
    // Copies: a callback that destroys this socket destroys the originals.
    if (event->kind == FrameReader::Event::Kind::Frame) {
      if (auto onFrame = self->m_callbacks.onFrame) onFrame(event->number, std::move(event->payload));
    } else if (auto onOversized = self->m_callbacks.onOversized) {
      onOversized(event->number, event->declared);
    }
    // The callback may have closed or destroyed this socket.
    if (alive.expired() || self->m_fd < 0) return G_SOURCE_REMOVE;
  }
  // Bytes may still be waiting; the source stays, and the main loop calls again while the socket
  // is readable.
  return G_SOURCE_CONTINUE;
}

// The sources go before the descriptor is closed, so that none is left watching a number the
// system may hand out again. Calling this on a closed socket does nothing more, and onClosed runs
// at most once.
void FrameSocket::shut(bool notify) {
  if (m_readSource != 0) g_source_remove(m_readSource);
  if (m_writeSource != 0) g_source_remove(m_writeSource);
  m_readSource = m_writeSource = 0;
  m_outgoing.clear();
  if (m_fd >= 0) ::close(m_fd);
  const bool wasOpen = m_fd >= 0;
  m_fd = -1;
  if (notify && wasOpen && m_callbacks.onClosed) {
    // A copy, because the callback may destroy this object and the original with it; no member is
    // used after the call.
    auto onClosed = m_callbacks.onClosed;
    onClosed();
  }
}

}  // namespace lumbra
