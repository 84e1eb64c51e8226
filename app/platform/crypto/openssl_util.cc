/*
 * Gives the cipher code its error text and its shared cipher objects, each fetched on first use
 * and kept in a function-local static, which C++ initialises once even when threads race.
 */
#include "app/platform/crypto/openssl_util.h"

#include <openssl/err.h>

namespace lumbra::openssl {

namespace {
const EVP_CIPHER* fetch(const char* name) {
  // Fetching is costly compared to a short cipher run, so keep one per process.
  return EVP_CIPHER_fetch(nullptr, name, nullptr);
}
}  // namespace

std::string lastError(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  // Drops any further queued errors, so the next failure does not report one of them.
  ERR_clear_error();
  return text;
}

const EVP_CIPHER* aes256Cbc() {
  static const EVP_CIPHER* cipher = fetch("AES-256-CBC");
  return cipher;
}

const EVP_CIPHER* aesCtr(std::size_t keyLength) {
  static const EVP_CIPHER* ctr128 = fetch("AES-128-CTR");
  static const EVP_CIPHER* ctr192 = fetch("AES-192-CTR");
  static const EVP_CIPHER* ctr256 = fetch("AES-256-CTR");
  switch (keyLength) {
    case 16: return ctr128;
    case 24: return ctr192;
    case 32: return ctr256;
    // Null doubles as the answer for an unsupported key length.
    default: return nullptr;
  }
}

}  // namespace lumbra::openssl
