// Per-asset AES-CTR keys of the web application's encrypted media, by stream
// id. Written from the loop by the stream actions, read by the local file
// server's own thread while it streams /decrypt-audio: every operation is
// safe from any thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbra {

using Bytes = std::vector<std::uint8_t>;

// AES-CTR keystream positioned at a block; decryption and encryption are the same.
class CtrDecryptor {
 public:
  virtual ~CtrDecryptor() = default;
  // Decrypts n bytes in order; in and out may be the same buffer.
  virtual void process(const std::uint8_t* in, std::uint8_t* out, std::size_t n) = 0;
};

class StreamSessions {
 public:
  void putSession(const std::string& streamId, Bytes key, Bytes iv);
  bool hasSession(const std::string& streamId) const;
  void removeSession(const std::string& streamId);

  // Whole-segment decryption; the IV follows from the segment name's
  // "___N.ext" number when there is one. Throws std::runtime_error
  // "No active stream session for streamId: <id>" for an unknown id.
  Bytes decryptSegment(const std::string& streamId, const std::optional<std::string>& segmentName,
                       const Bytes& data) const;

  // A decryptor whose first block is the one containing `offset` (a multiple
  // of 16); null when the id is unknown. Both decryptions throw
  // std::invalid_argument for a session whose key is not 16, 24 or 32 bytes
  // or whose IV is not 16 bytes.
  std::unique_ptr<CtrDecryptor> seekableDecryptor(const std::string& streamId, std::uint64_t offset) const;

 private:
  struct Session {
    std::string id;
    Bytes key;
    Bytes iv;
  };
  std::optional<Session> find(const std::string& streamId) const;

  // Insertion-ordered: the list keeps the order, the index finds an entry.
  mutable std::shared_mutex m_mutex;
  std::list<Session> m_sessions;
  std::unordered_map<std::string, std::list<Session>::iterator> m_index;
};

// The first counter block of a segment: the session IV, or its first 8 bytes
// followed by the big-endian segment number when the name carries "___N.ext".
// Exposed for tests and benchmarks.
Bytes segmentIv(const Bytes& sessionIv, const std::optional<std::string>& segmentName);

// `iv` with `blockIndex` added to its last 8 bytes (carry stops at byte 8).
Bytes counterAtBlock(const Bytes& iv, std::uint64_t blockIndex);

}  // namespace lumbra
