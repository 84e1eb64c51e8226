// Numbered frames over one end of a private stream socket between two
// processes, on the thread-default GLib main context: each frame is a 32-bit
// payload length and a 64-bit number (both little-endian), then the payload.
//
//   FrameSocket socket(fd, {.maxPayload = 64 << 20,
//                           .onFrame = [](std::uint64_t number, std::string_view payload) { ... },
//                           .onOversized = [](std::uint64_t number, std::uint64_t bytes) { ... },
//                           .onClosed = [] { ... }});
//   socket.send(7, bytes);
//
// The other end is not trusted: a frame over maxPayload is skipped as it
// arrives, never held, and reported with its number; a short read or a
// malformed stream only ever ends the connection. Sending never blocks: what
// the socket cannot take yet waits in order. Callbacks may destroy the socket.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbra {

// The incremental decoder behind FrameSocket, apart so that it can be fed any
// bytes in any pieces (tests, the fuzzer).
class FrameReader {
 public:
  static constexpr std::size_t kHeaderBytes = 12;

  struct Event {
    enum class Kind { Frame, Oversized } kind;
    std::uint64_t number = 0;
    std::string payload;         // a whole frame's payload
    std::uint64_t declared = 0;  // an oversized frame's length
  };

  explicit FrameReader(std::size_t maxPayload) : m_maxPayload(maxPayload) {}
  void setMaxPayload(std::size_t maxPayload) { m_maxPayload = maxPayload; }

  // Where the next bytes should go and how many are welcome: the rest of a
  // payload is read in place, without a copy.
  std::span<char> space();
  // `count` bytes were written to space(); returns what they completed.
  // An event is complete when returned; at most one per call.
  std::optional<Event> commit(std::size_t count);

 private:
  std::size_t m_maxPayload;
  char m_header[kHeaderBytes] = {};
  std::size_t m_headerFill = 0;
  bool m_inPayload = false;
  std::uint64_t m_number = 0;
  std::uint64_t m_length = 0;
  std::uint64_t m_skipLeft = 0;  // bytes of an oversized payload still to discard
  std::string m_payload;
  std::size_t m_payloadFill = 0;
  // Where a skipped payload is read to, only while one is being skipped: a
  // socket that never meets one holds no buffer for it.
  std::unique_ptr<char[]> m_discard;
};

// The 12-byte header of a frame.
std::string frameHeader(std::uint64_t number, std::uint32_t length);

class FrameSocket {
 public:
  struct Callbacks {
    std::size_t maxPayload = 64 * 1024 * 1024;
    std::function<void(std::uint64_t number, std::string payload)> onFrame;
    std::function<void(std::uint64_t number, std::uint64_t bytes)> onOversized;
    // The other end closed, or the connection failed; nothing arrives after.
    std::function<void()> onClosed;
  };

  // Takes `fd` (a connected stream socket) and makes it non-blocking.
  FrameSocket(int fd, Callbacks callbacks);
  ~FrameSocket();
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  // False, sending nothing, once closed or when the payload cannot be framed
  // (4 GB or more). A connection found broken here is closed without
  // onClosed: the caller has the answer.
  bool send(std::uint64_t number, std::string_view payload);
  bool isOpen() const { return m_fd >= 0; }
  void setMaxPayload(std::size_t maxPayload) { m_reader.setMaxPayload(maxPayload); }
  // Replaces the callbacks, limit included; allowed inside one of them.
  void setCallbacks(Callbacks callbacks);

 private:
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  static gboolean onWritable(gint fd, GIOCondition condition, gpointer self);
  bool flush();
  // Ends the connection; with `notify`, tells onClosed (which may destroy this).
  void shut(bool notify);

  int m_fd;
  Callbacks m_callbacks;
  FrameReader m_reader;
  guint m_readSource = 0;
  guint m_writeSource = 0;
  std::deque<std::string> m_outgoing;
  // Bytes of m_outgoing.front() already written.
  std::size_t m_outgoingSent = 0;
  // Expires with this object: a callback that destroyed it is seen after.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>();
};

}  // namespace lumbra
