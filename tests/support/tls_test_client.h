// A blocking HTTPS client for tests of the transport, on OpenSSL directly so
// that a test controls every byte: it trusts only the build's local
// certificate, can cap the TLS version, offer ALPN names, resume a session,
// send raw request heads and pipelined requests, and read a response or
// whatever arrives until the server closes. Every read gives up after a
// bound, so a server that never answers fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace lumbra::testing {

struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  bool keepAlive = true;  // what the answer says about the connection

  std::optional<std::string> header(std::string_view lowerCaseName) const;
};

enum class ReplyBody { Read, Skip };  // Skip: the answer to HEAD

class TlsTestClient {
 public:
  struct Settings {
    int maxVersion = 0;  // e.g. TLS1_2_VERSION; 0: the library's highest
    std::vector<std::string> alpn{"http/1.1"};
    SSL_SESSION* resume = nullptr;  // not owned
    std::chrono::milliseconds timeout{10'000};
  };

  // Connects to 127.0.0.1:port and completes the handshake; throws
  // std::runtime_error when either fails.
  explicit TlsTestClient(int port);
  TlsTestClient(int port, Settings settings);
  ~TlsTestClient();
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;

  void send(std::string_view bytes);
  // One answer, after any answers already read from the connection.
  Reply read(ReplyBody body = ReplyBody::Read);
  // "METHOD target HTTP/1.1", Host and the given fields, then read().
  Reply request(std::string_view method, std::string_view target,
                const std::vector<std::pair<std::string, std::string>>& headers = {});
  Reply get(std::string_view target) { return request("GET", target); }

  // The next n bytes as they arrive, whatever they hold.
  std::string readBytes(std::size_t n);
  // Everything the server sends until it closes the connection (or the
  // timeout passes), and whether it closed.
  std::pair<std::string, bool> readUntilClosed();

  std::string protocol() const;  // ALPN result, empty when none
  std::string version() const;   // "TLSv1.3", ...
  bool resumed() const;
  // The session to resume later (owned by the caller: SSL_SESSION_free).
  SSL_SESSION* takeSession();

 private:
  // Reads more bytes into m_pending; false at the end of the connection.
  bool fill();

  Settings m_settings;
  int m_fd = -1;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
  std::string m_pending;
};

}  // namespace lumbra::testing
