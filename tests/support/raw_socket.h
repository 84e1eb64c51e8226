// A plain TCP connection to 127.0.0.1 for the clients that misbehave: the
// silent, the trickling, the one that stops after its ClientHello.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lumbra::testing {

class RawSocket {
 public:
  // Throws std::runtime_error when the connection cannot be made.
  explicit RawSocket(int port);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // False when the server has already gone.
  bool send(std::string_view bytes);
  // Whether the server closes the connection within `within` (whatever it
  // sends before is read and dropped).
  bool closedWithin(std::chrono::milliseconds within);
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// The first flight of a real TLS client: one complete ClientHello record.
std::string tlsClientHello();

}  // namespace lumbra::testing
