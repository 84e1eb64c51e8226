// A TCP port on 127.0.0.1 that lets clients connect and then says nothing:
// the kernel completes the TCP handshake for the listen queue, and nobody
// ever answers. A TLS client never finishes its handshake there (its
// connect time-out), a plain HTTP client never gets an answer (its receive
// time-out).
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
  // Whether a client has sent something (a TLS hello, an HTTP request):
  // proof that its connection is established. Never blocks and never
  // consumes what was sent, so it suits pumpUntil.
  bool clientHasSent();

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_accepted;  // taken off the queue only to look at; never read or written
};

// A port on 127.0.0.1 on which nothing listens (connections are refused).
int closedLocalPort();

}  // namespace lumbra::test
