#include "support/silent_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace lumbra::test {

namespace {

// Binds a socket to an ephemeral loopback port; gives the fd and the port.
std::pair<int, int> bindLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

SilentTcpServer::SilentTcpServer() {
  auto [fd, port] = bindLoopback();
  // Non-blocking so that clientHasSent() can look at the queue without waiting.
  if (::listen(fd, 64) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  m_fd = fd;
  m_port = port;
}

SilentTcpServer::~SilentTcpServer() {
  for (int fd : m_accepted) ::close(fd);
  ::close(m_fd);
}

bool SilentTcpServer::clientHasSent() {
  for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) m_accepted.push_back(fd);
  for (int fd : m_accepted) {
    char byte;
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return true;
  }
  return false;
}

std::string SilentTcpServer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

int closedLocalPort() {
  // Bound but never listening: connections are refused, and since the socket
  // stays open until the test process ends, no other process can take the
  // port in the meantime.
  auto [fd, port] = bindLoopback();
  static std::vector<int> held;
  held.push_back(fd);
  return port;
}

}  // namespace lumbra::test
