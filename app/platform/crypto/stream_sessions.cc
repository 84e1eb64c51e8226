#include "app/platform/crypto/stream_sessions.h"

#include <mutex>
#include <regex>
#include <stdexcept>

#include "app/platform/crypto/openssl_util.h"

namespace lumbra {

namespace {

// Rejected at first use rather than at put time: the stream actions store
// whatever the web application sent, and each decryption reports the fault.
void checkSession(const Bytes& key, const Bytes& iv) {
  if (!openssl::aesCtr(key.size()))
    throw std::invalid_argument("Invalid AES key length: " + std::to_string(key.size()) +
                                " bytes (expected 16, 24 or 32)");
  if (iv.size() != 16)
    throw std::invalid_argument("Invalid IV length: " + std::to_string(iv.size()) + " bytes (expected 16)");
}

class EvpCtrDecryptor final : public CtrDecryptor {
 public:
  EvpCtrDecryptor(const Bytes& key, const Bytes& counter) : m_ctx(EVP_CIPHER_CTX_new()) {
    checkSession(key, counter);
    if (!m_ctx ||
        EVP_EncryptInit_ex2(m_ctx.get(), openssl::aesCtr(key.size()), key.data(), counter.data(), nullptr) != 1)
      throw std::runtime_error(openssl::lastError("Cannot set up AES-CTR"));
  }

  void process(const std::uint8_t* in, std::uint8_t* out, std::size_t n) override {
    // EVP takes int lengths; large buffers go through in pieces.
    constexpr std::size_t kChunk = 1u << 30;
    while (n > 0) {
      const std::size_t part = n < kChunk ? n : kChunk;
      int written = 0;
      if (EVP_EncryptUpdate(m_ctx.get(), out, &written, in, static_cast<int>(part)) != 1)
        throw std::runtime_error(openssl::lastError("AES-CTR failed"));
      in += part;
      out += part;
      n -= part;
    }
  }

 private:
  openssl::CipherCtx m_ctx;
};

// Decimal digits as a non-negative 64-bit integer; nothing on overflow.
std::optional<std::uint64_t> parseSegmentNumber(const std::string& digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

Bytes segmentIv(const Bytes& sessionIv, const std::optional<std::string>& segmentName) {
  // Only a session IV of the one valid length is derived from; any other is
  // used as it is, so that every decryption with it fails.
  if (!segmentName || sessionIv.size() != 16) return sessionIv;
  static const std::regex pattern(R"(___(\d+)\.\w+(\?|$))");
  std::smatch match;
  if (!std::regex_search(*segmentName, match, pattern)) return sessionIv;
  const auto number = parseSegmentNumber(match[1].str());
  if (!number) return sessionIv;
  Bytes iv(sessionIv.begin(), sessionIv.begin() + 8);
  for (int shift = 56; shift >= 0; shift -= 8) iv.push_back(static_cast<std::uint8_t>(*number >> shift));
  return iv;
}

Bytes counterAtBlock(const Bytes& iv, std::uint64_t blockIndex) {
  Bytes counter = iv;
  if (counter.size() < 16) return counter;
  std::uint64_t low = 0;
  for (int i = 8; i < 16; ++i) low = (low << 8) | counter[i];
  low += blockIndex;  // wraps modulo 2^64: the carry out of byte 8 is dropped
  for (int i = 15; i >= 8; --i) {
    counter[i] = static_cast<std::uint8_t>(low);
    low >>= 8;
  }
  return counter;
}

void StreamSessions::putSession(const std::string& streamId, Bytes key, Bytes iv) {
  std::unique_lock lock(m_mutex);
  if (auto it = m_index.find(streamId); it != m_index.end()) {
    it->second->key = std::move(key);
    it->second->iv = std::move(iv);
    return;
  }
  m_sessions.push_back(Session{streamId, std::move(key), std::move(iv)});
  m_index.emplace(streamId, std::prev(m_sessions.end()));
}

bool StreamSessions::hasSession(const std::string& streamId) const {
  std::shared_lock lock(m_mutex);
  return m_index.count(streamId) != 0;
}

void StreamSessions::removeSession(const std::string& streamId) {
  std::unique_lock lock(m_mutex);
  auto it = m_index.find(streamId);
  if (it == m_index.end()) return;
  m_sessions.erase(it->second);
  m_index.erase(it);
}

std::optional<StreamSessions::Session> StreamSessions::find(const std::string& streamId) const {
  std::shared_lock lock(m_mutex);
  auto it = m_index.find(streamId);
  if (it == m_index.end()) return std::nullopt;
  return *it->second;
}

Bytes StreamSessions::decryptSegment(const std::string& streamId, const std::optional<std::string>& segmentName,
                                     const Bytes& data) const {
  // Work on a copy so a concurrent removal or replacement cannot change the
  // key halfway through a segment.
  const auto session = find(streamId);
  if (!session) throw std::runtime_error("No active stream session for streamId: " + streamId);
  EvpCtrDecryptor decryptor(session->key, segmentIv(session->iv, segmentName));
  Bytes out(data.size());
  decryptor.process(data.data(), out.data(), data.size());
  return out;
}

std::unique_ptr<CtrDecryptor> StreamSessions::seekableDecryptor(const std::string& streamId,
                                                                std::uint64_t offset) const {
  const auto session = find(streamId);
  if (!session) return nullptr;
  return std::make_unique<EvpCtrDecryptor>(session->key, counterAtBlock(session->iv, offset / 16));
}

}  // namespace lumbra
