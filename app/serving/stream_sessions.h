// Per-asset AES-CTR keys of the web application's encrypted media, by stream
// id. Written from the loop by the stream actions, read by the local file
// server's own thread while it streams /decrypt-audio: every operation is
// safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
  static StreamSessions& instance();

  void putSession(const std::string& streamId, Bytes key, Bytes iv);
  bool hasSession(const std::string& streamId) const;
  void removeSession(const std::string& streamId);

  // Whole-segment decryption; the IV follows from the segment name's
  // "___N.ext" number when there is one. Throws std::runtime_error
  // "No active stream session for streamId: <id>" for an unknown id.
  Bytes decryptSegment(const std::string& streamId, const std::optional<std::string>& segmentName,
                       const Bytes& data) const;

  // A decryptor whose first block is the one containing `offset` (a multiple
  // of 16); null when the id is unknown.
  std::unique_ptr<CtrDecryptor> seekableDecryptor(const std::string& streamId, std::uint64_t offset) const;
};

}  // namespace lumbra
