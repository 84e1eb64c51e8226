// A TCP port on 127.0.0.1 that lets clients connect and then says nothing:
// the kernel completes the TCP handshake for the listen queue, and nobody
// ever reads or writes. A TLS client never finishes its handshake there (its
// connect time-out), a plain HTTP client never gets an answer (its receive
// time-out).
#pragma once

#include <string>
#include <string_view>

namespace lumbra::test {

class SilentTcpServer {
 public:
  SilentTcpServer();
  ~SilentTcpServer();
  SilentTcpServer(const SilentTcpServer&) = delete;
  SilentTcpServer& operator=(const SilentTcpServer&) = delete;

  int port() const { return m_port; }
  // scheme "https" or "http": scheme + "://127.0.0.1:PORT" + path.
  std::string url(std::string_view scheme, std::string_view path = "/") const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A port on 127.0.0.1 on which nothing listens (connections are refused).
int closedLocalPort();

}  // namespace lumbra::test
