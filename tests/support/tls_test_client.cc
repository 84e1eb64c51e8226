/*
 * Opens a blocking TLS connection to a loopback port and speaks HTTP/1.1 over it. The constructor
 * connects, sets the socket time-outs and completes the handshake, so an object that exists has a
 * usable session. Incoming bytes all pass through fill() into m_pending, and read, readBytes and
 * readUntilClosed take from there. What one of them leaves behind is the start of what the next
 * one sees, which is how pipelined answers are told apart.
 */
#include "support/tls_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "support/test_identity.h"

namespace lumbra::testing {

namespace {

namespace http = boost::beast::http;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Takes the oldest entry off OpenSSL's error queue, so a second call reports the next one.
std::string sslError() {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

SSL_CTX* makeContext(int maxVersion) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (maxVersion) SSL_CTX_set_max_proto_version(ctx, maxVersion);
  // Only the build's own certificate is trusted.
  BIO* bio =
      BIO_new_mem_buf(testIdentity().certificatePem().data(), static_cast<int>(testIdentity().certificatePem().size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The store takes its own reference, so the local one is released right after.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
  X509_free(cert);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

}  // namespace

std::optional<std::string> Reply::header(std::string_view lowerCaseName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerCaseName) return value;
  return std::nullopt;
}

TlsTestClient::TlsTestClient(int port) : TlsTestClient(port, Settings{}) {}

TlsTestClient::TlsTestClient(int port, Settings settings) : m_settings(std::move(settings)) {
  // Writing to a connection the server closed is an outcome tests look at.
  ::signal(SIGPIPE, SIG_IGN);
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(m_fd);
    throw std::runtime_error("connect: " + why);
  }
  const int one = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. Set after
  // connect but before the handshake, so the limits hold for the handshake's reads and writes too.
  timeval tv{static_cast<time_t>(m_settings.timeout.count() / 1000),
             static_cast<suseconds_t>(m_settings.timeout.count() % 1000 * 1000)};
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  m_ctx = makeContext(m_settings.maxVersion);
  m_ssl = SSL_new(m_ctx);
  SSL_set_fd(m_ssl, m_fd);
  SSL_set_tlsext_host_name(m_ssl, "localhost");
  SSL_set1_host(m_ssl, "localhost");
  if (!m_settings.alpn.empty()) {
    std::string wire;
    // ALPN's wire form puts one length byte before each name: "http/1.1" becomes the byte 8 and
    // then its eight characters. A name must therefore be 1 to 255 bytes long.
    for (const auto& name : m_settings.alpn) wire += static_cast<char>(name.size()) + name;
    SSL_set_alpn_protos(m_ssl, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
  }
  // OpenSSL takes its own reference, so the caller still has to free the session it passed in.
  if (m_settings.resume) SSL_set_session(m_ssl, m_settings.resume);
  if (SSL_connect(m_ssl) != 1) {
    // The destructor does not run when a constructor throws, so everything made so far is released
    // here, after the reason has been read.
    const std::string why = sslError();
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    ::close(m_fd);
    throw std::runtime_error("TLS handshake: " + why);
  }
}

TlsTestClient::~TlsTestClient() {
  // A session whose connection was not shut down is not resumed later.
  SSL_set_quiet_shutdown(m_ssl, 1);
  // With quiet shutdown set this sends no close_notify; it only marks the connection as shut down.
  SSL_shutdown(m_ssl);
  SSL_free(m_ssl);
  SSL_CTX_free(m_ctx);
  ::close(m_fd);
}

void TlsTestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) throw std::runtime_error("TLS write failed: " + sslError());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TlsTestClient::fill() {
  char buffer[16384];
  const int n = SSL_read(m_ssl, buffer, sizeof buffer);
  if (n > 0) {
    m_pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Has to come before the queue is cleared, because SSL_get_error looks at it. Clearing it
  // afterwards keeps old entries from affecting the verdict on a later call.
  const int error = SSL_get_error(m_ssl, n);
  ERR_clear_error();
  if (error == SSL_ERROR_SYSCALL && errno == EAGAIN) throw std::runtime_error("No answer within the test's time-out");
  return false;  // closed, cleanly or not
}

// Feeds m_pending to the parser and calls fill() only when the parser can get no further with what
// is there. Eager mode lets one put() go on from the header into the body. The body has no size
// limit, and the header may take up to 1 MiB.
Reply TlsTestClient::read(ReplyBody body) {
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(boost::none);
  parser.header_limit(1 << 20);
  // An answer to HEAD may announce a content-length without sending a body; the parser would
  // otherwise wait for those bytes.
  if (body == ReplyBody::Skip) parser.skip(true);
  boost::beast::error_code ec;
  while (!parser.is_done()) {
    if (!m_pending.empty()) {
      const std::size_t used = parser.put(boost::asio::buffer(m_pending), ec);
      // Drops only what the parser consumed, so the start of a following answer stays for the next
      // read().
      m_pending.erase(0, used);
      // need_more just means the bytes so far end in the middle of an element.
      if (ec && ec != http::error::need_more) throw std::runtime_error("Bad answer: " + ec.message());
      ec = {};
      if (parser.is_done()) break;
      // The parser moved on and bytes remain, so they are tried again before a read that could
      // block.
      if (used > 0 && !m_pending.empty()) continue;
    }
    if (!fill()) {
      // A body with neither a length nor chunks ends when the connection does, and put_eof
      // completes it. Any other answer cut short is an error.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) throw std::runtime_error("The connection closed before the answer was complete");
    }
  }
  Reply reply;
  auto& message = parser.get();
  reply.status = message.result_int();
  for (const auto& field : message)
    reply.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  reply.body = std::move(message.body());
  reply.keepAlive = message.keep_alive();
  return reply;
}

Reply TlsTestClient::request(std::string_view method, std::string_view target,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  send(head);
  return read(method == "HEAD" ? ReplyBody::Skip : ReplyBody::Read);
}

std::string TlsTestClient::readBytes(std::size_t n) {
  while (m_pending.size() < n)
    if (!fill()) throw std::runtime_error("The connection closed after " + std::to_string(m_pending.size()) + " bytes");
  // Bytes beyond n stay in m_pending for the next call.
  std::string out = m_pending.substr(0, n);
  m_pending.erase(0, n);
  return out;
}

std::pair<std::string, bool> TlsTestClient::readUntilClosed() {
  try {
    while (fill()) {
    }
  } catch (const std::runtime_error&) {
    // Bytes that arrived before the exception are still handed over, and m_pending is left empty.
    return {std::exchange(m_pending, {}), false};
  }
  return {std::exchange(m_pending, {}), true};
}

std::string TlsTestClient::protocol() const {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(m_ssl, &data, &length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

std::string TlsTestClient::version() const { return SSL_get_version(m_ssl); }

bool TlsTestClient::resumed() const { return SSL_session_reused(m_ssl) == 1; }

// Adds a reference for the caller. In TLS 1.3 tickets arrive after the handshake, so read an
// answer first if the session is to be resumed.
SSL_SESSION* TlsTestClient::takeSession() { return SSL_get1_session(m_ssl); }

}  // namespace lumbra::testing
