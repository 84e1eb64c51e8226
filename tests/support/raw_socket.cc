/*
 * Opens a blocking loopback connection and gives tests direct control over the bytes sent on it.
 * send() pushes everything or reports failure, and closedWithin() drains input until the peer
 * closes or time runs out. tlsClientHello() makes its bytes in memory without a socket, ready to
 * be sent whole or in part.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumbra::testing {

RawSocket::RawSocket(int port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The text is taken before close(), which may change errno.
    const std::string why = std::strerror(errno);
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("connect: " + why);
  }
}

RawSocket::~RawSocket() { ::close(m_fd); }

bool RawSocket::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawSocket::closedWithin(std::chrono::milliseconds within) {
  // One fixed deadline for the whole wait: a server that keeps sending small pieces cannot extend
  // it.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // Zero means an orderly close, and an error such as a reset counts as closed too. Received
    // data or an interrupted call leads to another round.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

std::string tlsClientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object takes ownership of both BIOs, so SSL_free() releases them; the hello has to be
  // copied out before that.
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_connect(ssl);  // wants to read the server's answer; the hello is written
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(length));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

}  // namespace lumbra::testing
