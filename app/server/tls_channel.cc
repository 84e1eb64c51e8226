/*
 * Lets OpenSSL move bytes straight through a non-blocking socket whose descriptor sits in the
 * BIO's data pointer. When a transfer would block, a retry flag makes SSL_get_error ask for a
 * readiness wait, after which TlsChannel repeats the call.
 */
#include "app/server/tls_channel.h"

#include <sys/socket.h>

namespace lumbra {

namespace {

int descriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// EWOULDBLOCK is EAGAIN on Linux.
static_assert(EAGAIN == EWOULDBLOCK);

int writeSocket(BIO* bio, const char* data, int size) {
  // A flag left from an earlier EAGAIN would make a hard error look like a wait.
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(descriptorOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) BIO_set_retry_write(bio);
    return -1;
  }
}

int readSocket(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(descriptorOf(bio), data, static_cast<std::size_t>(size), 0);
    // Zero is the peer's end of stream, returned with no retry flag set.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) BIO_set_retry_read(bio);
    return -1;
  }
}

// Nothing is buffered here, but OpenSSL's handshake fails unless a flush reports success.
long controlSocket(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// The descriptor belongs to the connection's socket, which closes it.
int destroySocketBio(BIO* bio) {
  BIO_set_data(bio, nullptr);
  BIO_set_init(bio, 0);
  return 1;
}

}  // namespace

const BIO_METHOD* socketBioMethod() {
  static BIO_METHOD* const kMethod = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumbra socket");
    if (!m) throw std::runtime_error("TLS: cannot create the socket BIO method");
    BIO_meth_set_write(m, writeSocket);
    BIO_meth_set_read(m, readSocket);
    BIO_meth_set_ctrl(m, controlSocket);
    BIO_meth_set_destroy(m, destroySocketBio);
    return m;
  }();
  return kMethod;
}

}  // namespace lumbra
