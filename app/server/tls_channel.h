// TLS on one accepted, non-blocking socket, driven by readiness waits on the
// worker's event loop. OpenSSL reads and writes the socket itself through a
// BIO of ours (send with MSG_NOSIGNAL, so a client that left never raises
// SIGPIPE in the process), so every byte is copied once each way. A busy
// connection keeps its record buffers; one that has gone quiet gives them
// back (releaseBuffers), which allocating them per record would cost more.
//
// One operation at a time: a read, a write or the handshake. Completions run
// on the worker's thread; one that is ready at once runs inline, up to a
// depth, so that a connection with many pipelined requests cannot grow the
// stack without bound.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace lumbra {

// The BIO method over a socket descriptor (shared, created once).
const BIO_METHOD* socketBioMethod();

class TlsChannel {
 public:
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;

  // `socket` must outlive the channel.
  TlsChannel(tcp::socket& socket, SSL_CTX* context) : m_socket(socket), m_ssl(SSL_new(context)) {
    if (!m_ssl) throw std::runtime_error("TLS: cannot create a connection");
    BIO* bio = BIO_new(socketBioMethod());
    if (!bio) {
      SSL_free(m_ssl);
      throw std::runtime_error("TLS: cannot create a BIO");
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket.native_handle())));
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole socket reads, not a record header and then its body.
    SSL_set_read_ahead(m_ssl, 1);
    SSL_set_accept_state(m_ssl);
  }
  ~TlsChannel() { SSL_free(m_ssl); }
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Handlers are called as handler(error_code) or handler(error_code, n).
  template <class Handler>
  void handshake(Handler&& handler) {
    // Once the socket is closed its descriptor number may belong to someone
    // else: OpenSSL must not touch it again.
    if (!m_socket.is_open())
      return complete(std::forward<Handler>(handler), error_code(boost::asio::error::operation_aborted));
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) return complete(std::forward<Handler>(handler), error_code());
    const int sslError = SSL_get_error(m_ssl, result);
    if (wantsSocket(sslError))
      return wait(sslError, [this, h = std::forward<Handler>(handler)]() mutable { handshake(std::move(h)); });
    complete(std::forward<Handler>(handler), errorOf(sslError));
  }

  // Appends at most `size` bytes of plaintext to `buffer` (a dynamic
  // buffer, prepared only while OpenSSL reads, so that nothing points into
  // it while the read waits); end of stream is boost::asio::error::eof.
  template <class DynamicBuffer, class Handler>
  void readSome(DynamicBuffer& buffer, std::size_t size, Handler&& handler) {
    if (!m_socket.is_open())
      return complete(std::forward<Handler>(handler), error_code(boost::asio::error::operation_aborted),
                      std::size_t{0});
    ERR_clear_error();
    std::size_t n = 0;
    const auto space = buffer.prepare(size);
    const int result = SSL_read_ex(m_ssl, space.data(), space.size(), &n);
    buffer.commit(result == 1 ? n : 0);
    if (result == 1) return complete(std::forward<Handler>(handler), error_code(), n);
    const int sslError = SSL_get_error(m_ssl, result);
    if (wantsSocket(sslError))
      return wait(sslError, [this, &buffer, size, h = std::forward<Handler>(handler)]() mutable {
        readSome(buffer, size, std::move(h));
      });
    complete(std::forward<Handler>(handler), errorOf(sslError), std::size_t{0});
  }

  // Writes all `size` bytes (which must stay put until the handler runs).
  template <class Handler>
  void write(const char* data, std::size_t size, Handler&& handler) {
    if (!m_socket.is_open())
      return complete(std::forward<Handler>(handler), error_code(boost::asio::error::operation_aborted));
    while (size > 0) {
      ERR_clear_error();
      std::size_t n = 0;
      const int result = SSL_write_ex(m_ssl, data, size, &n);
      if (result == 1) {
        data += n;
        size -= n;
        continue;
      }
      const int sslError = SSL_get_error(m_ssl, result);
      if (wantsSocket(sslError))
        return wait(sslError, [this, data, size, h = std::forward<Handler>(handler)]() mutable {
          write(data, size, std::move(h));
        });
      return complete(std::forward<Handler>(handler), errorOf(sslError));
    }
    complete(std::forward<Handler>(handler), error_code());
  }

  bool established() const { return SSL_is_init_finished(m_ssl) == 1; }

  // Frees the record buffers when nothing is pending in them (OpenSSL
  // allocates them again when needed).
  void releaseBuffers() { SSL_free_buffers(m_ssl); }

  // Marks the connection as shut down without sending anything: OpenSSL
  // forgets the session of a connection that ends otherwise, which would
  // cost a TLS 1.2 client its resumption.
  void markShutDown() {
    if (!established() || m_markedShutDown) return;
    m_markedShutDown = true;
    SSL_set_quiet_shutdown(m_ssl, 1);
    SSL_shutdown(m_ssl);
  }

 private:
  static constexpr int kMaxInlineDepth = 8;

  static bool wantsSocket(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

  // Retries once the socket is ready as OpenSSL asked. A failed wait (the
  // socket was closed) comes back through the retry too, which finds the
  // socket closed.
  template <class Retry>
  void wait(int sslError, Retry&& retry) {
    m_socket.async_wait(sslError == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write,
                        [r = std::forward<Retry>(retry)](const error_code&) mutable { r(); });
  }

  // Taken right after the failing call, while errno is still its own.
  error_code errorOf(int sslError) const {
    if (sslError == SSL_ERROR_ZERO_RETURN) return boost::asio::error::eof;
    if (sslError == SSL_ERROR_SYSCALL && errno != 0) return error_code(errno, boost::system::system_category());
    if (!m_socket.is_open()) return boost::asio::error::operation_aborted;
    // A TLS failure, or the peer's end without close_notify.
    return boost::asio::error::connection_aborted;
  }

  template <class Handler, class... Args>
  void complete(Handler&& handler, Args... args) {
    if (m_depth < kMaxInlineDepth) {
      ++m_depth;
      handler(args...);
      --m_depth;
      return;
    }
    boost::asio::post(m_socket.get_executor(), [h = std::forward<Handler>(handler), args...]() mutable { h(args...); });
  }

  tcp::socket& m_socket;
  SSL* m_ssl;
  int m_depth = 0;
  bool m_markedShutDown = false;
};

}  // namespace lumbra
