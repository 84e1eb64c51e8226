// The server side of TLS for the local server, built from PEM text: TLS 1.2
// and 1.3 only, ALPN "http/1.1", session resumption by tickets and by the
// server's session cache. One context serves every thread (OpenSSL locks
// what it shares).
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace lumbra {

struct TlsIdentityPem {
  std::string certificateChain;  // the server's certificate first, then any intermediates
  std::string privateKey;
};

class TlsContext {
 public:
  // Throws std::runtime_error naming the part that failed (certificate,
  // key, or a key that does not match the certificate).
  explicit TlsContext(const TlsIdentityPem& identity);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* native() const { return m_ctx; }

 private:
  SSL_CTX* m_ctx = nullptr;
};

}  // namespace lumbra
