/*
 * Builds one OpenSSL server context from PEM text and owns it until destruction. The constructor
 * limits the protocol versions, then loads the certificate chain, then the key, since the key is
 * checked against the certificate already in place; ALPN and session resumption follow. Each
 * failing step throws with the text of this thread's OpenSSL error queue, which the helpers read
 * and empty.
 */
#include "app/server/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace lumbra {

namespace {

// Takes entries off the thread's error queue, oldest first, until it is empty, so reporting one
// failure leaves nothing behind for the next.
std::string openSslError() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "unknown error" : text;
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + openSslError()); }

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads straight from the string's memory without copying it, so the text must outlive the
// BIO.
BioPtr memoryBio(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  if (!bio) fail("TLS: out of memory");
  return bio;
}

// Offers http/1.1 whenever the client lists it; a client that lists only
// other protocols goes on without ALPN rather than being cut off.
int selectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
               unsigned int inLength, void*) {
  // Must be static: on a match the pointer handed back to OpenSSL points into this list. The
  // leading 8 is the length of "http/1.1".
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kHttp11, sizeof kHttp11, in, inLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

void loadChain(SSL_CTX* ctx, const std::string& pem) {
  BioPtr bio = memoryBio(pem);
  X509* leaf = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
  if (!leaf) fail("TLS certificate chain is not a PEM certificate");
  // The context takes its own reference, so the leaf is freed whether or not it was accepted.
  const int used = SSL_CTX_use_certificate(ctx, leaf);
  X509_free(leaf);
  if (used != 1) fail("TLS certificate refused");
  while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // On success the context owns the certificate without a further reference; it is freed here
    // just when the call fails.
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      fail("TLS intermediate certificate refused");
    }
  }
  // The loop ends on "no more certificates", which is not an error.
  const unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) ERR_clear_error();
  if (ERR_peek_error() != 0) fail("TLS certificate chain is malformed");
}

void loadKey(SSL_CTX* ctx, const std::string& pem) {
  BioPtr bio = memoryBio(pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) fail("TLS private key is not an unencrypted PEM key");
  const int used = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  if (used != 1) fail("TLS private key refused");
  if (SSL_CTX_check_private_key(ctx) != 1) fail("TLS private key does not match the certificate");
}

}  // namespace

TlsContext::TlsContext(const TlsIdentityPem& identity) {
  // Errors left by earlier work on this thread would make loadChain's final queue check reject a
  // good chain.
  ERR_clear_error();
  m_ctx = SSL_CTX_new(TLS_server_method());
  if (!m_ctx) fail("TLS: cannot create a context");
  try {
    if (SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_3_VERSION) != 1)
      fail("TLS: cannot limit the protocol versions");
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    loadChain(m_ctx, identity.certificateChain);
    loadKey(m_ctx, identity.privateKey);
    SSL_CTX_set_alpn_select_cb(m_ctx, selectAlpn, nullptr);
    // TLS 1.3 resumes through tickets (on by default); TLS 1.2 clients that
    // ignore tickets resume from the server's cache.
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_SERVER);
    static const unsigned char kSessionContext[] = "lumbra-local-server";
    // The size minus one leaves out the terminating zero byte, giving 19 bytes.
    SSL_CTX_set_session_id_context(m_ctx, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_sess_set_cache_size(m_ctx, 1024);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the context is released here.
    SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
    throw;
  }
}

TlsContext::~TlsContext() {
  if (m_ctx) SSL_CTX_free(m_ctx);
}

}  // namespace lumbra
