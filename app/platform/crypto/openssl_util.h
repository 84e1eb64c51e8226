// Small helpers shared by the cipher code: the pending OpenSSL error as
// text, and the cipher implementations fetched once per process.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace lumbra::openssl {

// The most recent OpenSSL error of this thread (clearing the queue), or `fallback`.
std::string lastError(const std::string& fallback);

// Fetched once and shared (EVP_CIPHER objects are safe to use from any thread).
// Null when the provider lacks the algorithm.
const EVP_CIPHER* aes256Cbc();
const EVP_CIPHER* aesCtr(std::size_t keyLength);

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

}  // namespace lumbra::openssl
