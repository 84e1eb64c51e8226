/*
 * Plays an HTTP server by hand on a loopback port, one connection at a time and without a thread
 * of its own. A test polls requestArrived(), which accepts the client and gathers its bytes, and
 * then passes raw response bytes to send(). The sockets do not block, so polling can alternate
 * with running the client on the same thread. send() needs a connection that requestArrived() has
 * accepted.
 */
#include "support/scripted_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace lumbra::test {

ScriptedTcpServer::ScriptedTcpServer() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listener < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one; getsockname() then writes the chosen
  // port back into address.
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(m_listener, 4) != 0) {
    ::close(m_listener);
    throw std::runtime_error("bind failed");
  }
  m_port = ntohs(address.sin_port);
}

ScriptedTcpServer::~ScriptedTcpServer() {
  if (m_connection >= 0) ::close(m_connection);
  ::close(m_listener);
}

std::string ScriptedTcpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

bool ScriptedTcpServer::requestArrived() {
  // Without a waiting client accept4() fails at once, and the next call tries again. An accepted
  // connection is kept, and no second one is taken.
  if (m_connection < 0) m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (m_connection < 0) return false;
  char chunk[4096];
  // Reads all that is there now; the loop ends when nothing is left, on an error or when the
  // client has closed.
  for (ssize_t n; (n = ::recv(m_connection, chunk, sizeof chunk, 0)) > 0;) m_received.append(chunk, n);
  // The blank line ends the request's headers. Earlier pieces stay in m_received, so it is found
  // even when it arrives split over two calls; a body is not waited for.
  return m_received.find("\r\n\r\n") != std::string::npos;
}

void ScriptedTcpServer::send(std::string_view bytes) {
  if (m_connection < 0) throw std::runtime_error("no connection to send on");
  while (!bytes.empty()) {
    const ssize_t n = ::send(m_connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A full send buffer gives EAGAIN on this non-blocking socket, so the send is simply tried
    // again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The peer's kernel acknowledges what it has queued for the reader, so an
  // empty send queue means the client's next poll sees the bytes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Starts at 1 so that the queue is queried at least once.
  for (int unacknowledged = 1; unacknowledged > 0;) {
    if (::ioctl(m_connection, SIOCOUTQ, &unacknowledged) != 0) throw std::runtime_error("SIOCOUTQ failed");
    if (unacknowledged == 0) break;
    // A client whose side stops acknowledging fails the test after ten seconds instead of hanging
    // it.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the client did not take the bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace lumbra::test
