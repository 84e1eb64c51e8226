/*
 * Encrypts text to Base64 and decrypts it again, with key and IV both taken from one pass phrase.
 * A caller derives the CbcKey first and can use it for many calls, since nothing here changes it.
 * Both directions share one cipher routine, and every failure is thrown, so a returned string is a
 * complete result.
 */
#include "app/platform/crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/platform/crypto/openssl_util.h"
#include "base/base64.h"
#include "base/utf8.h"

namespace lumbra {

namespace {
std::string runCbc(const CbcKey& k, std::string_view input, bool encrypt) {
  const EVP_CIPHER* cipher = openssl::aes256Cbc();
  if (!cipher) throw std::runtime_error("AES-256-CBC is not available");
  // A fresh cipher per call: the same IV starts every message.
  openssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, k.key.data(), k.iv.data(), encrypt ? 1 : 0, nullptr) != 1)
    throw std::runtime_error(openssl::lastError("Cannot set up AES-256-CBC"));
  // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes encrypt to 16, and 16 bytes
  // to 32. The resize below cuts off what was not written.
  std::string out(input.size() + 16, '\0');
  int written = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
    throw std::runtime_error(openssl::lastError(encrypt ? "Encryption failed" : "Decryption failed"));
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
  return out;
}
}  // namespace

CbcKey deriveCbcKey(std::string_view passphrase) {
  unsigned char digest[32];
  if (EVP_Digest(passphrase.data(), passphrase.size(), digest, nullptr, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error(openssl::lastError("SHA-256 failed"));
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[64];
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  CbcKey k;
  // A digest byte 0x3f became the characters '3' and 'f' and is stored as 0x33 0x66. Changing this
  // makes all text encrypted so far unreadable.
  for (int i = 0; i < 32; ++i) k.key[i] = static_cast<unsigned char>(hex[i]);
  for (int i = 0; i < 16; ++i) k.iv[i] = static_cast<unsigned char>(hex[32 + i]);
  return k;
}

std::string cbcEncryptToBase64(const CbcKey& key, std::string_view text) {
  return base64Encode(runCbc(key, text, true));
}

std::string cbcDecryptFromBase64(const CbcKey& key, std::string_view base64) {
  const std::string bytes = base64Decode(base64);
  // Empty input passes this test and fails in the cipher's final step, which finds no padding
  // block.
  if (bytes.size() % 16 != 0) throw std::runtime_error("Encrypted data is not a whole number of blocks");
  std::string text = runCbc(key, bytes, false);
  // A wrong key leaves valid-looking padding about once in 256 times; this test catches most of
  // those results.
  if (!isValidUtf8(text)) throw std::runtime_error("Decrypted data is not valid UTF-8");
  return text;
}

}  // namespace lumbra
