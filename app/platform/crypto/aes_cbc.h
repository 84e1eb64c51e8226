// The pass-phrase cipher behind CryptoService, usable on its own by tools
// that read files written with another pass phrase (the log reader).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace lumbra {

struct CbcKey {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
};

// SHA-256 of the pass phrase as 64 lower-case hex characters; characters 0-31
// are the key bytes and 32-47 the IV bytes, taken as ASCII (not hex-decoded).
CbcKey deriveCbcKey(std::string_view passphrase);

// Base64 of AES-256-CBC/PKCS#7 over the bytes of `text`.
std::string cbcEncryptToBase64(const CbcKey& key, std::string_view text);
// The reverse; throws std::runtime_error on bad base64, a partial block, bad
// padding or a result that is not UTF-8.
std::string cbcDecryptFromBase64(const CbcKey& key, std::string_view base64);

}  // namespace lumbra
