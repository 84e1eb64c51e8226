// The one translation unit that compiles Beast: TLS, the request parser, the
// response serializer and the body pump of one connection.
#include "app/server/https_connection.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/server/https_worker.h"
#include "app/server/request_head_parser.h"

namespace lumbra {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTextType = "text/plain; charset=utf-8";
// Read buffers beyond this are given back once a request is done with them.
constexpr std::size_t kKeptBufferBytes = 16 * 1024;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The server frames every answer itself.
bool isFramingField(std::string_view name) {
  return equalsIgnoringCase(name, "content-length") || equalsIgnoringCase(name, "transfer-encoding") ||
         equalsIgnoringCase(name, "connection");
}

bool statusHasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

std::string reasonText(int status) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return std::string(reason.data(), reason.size());
}

bool isHttpError(const error_code& ec) { return ec.category() == http::make_error_code(http::error::bad_method).category(); }

// What a handler's answer becomes on the wire, checked before anything is
// sent so that a bad answer can still turn into a 500.
struct Framing {
  std::uint64_t length = 0;
  bool announcesLength = true;
  std::optional<std::uint64_t> declaredLength;
};

Framing checkAnswer(const HttpResponse& response) {
  if (response.status < 100 || response.status > 599)
    throw std::runtime_error("Invalid status " + std::to_string(response.status));
  Framing framing;
  framing.announcesLength = !statusHasNoBody(response.status);
  for (const auto& h : response.headers) {
    if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), isTokenChar))
      throw std::runtime_error("Invalid header name in the answer");
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw std::runtime_error("Invalid value for header " + h.name);
    if (equalsIgnoringCase(h.name, "content-length")) {
      std::uint64_t n = 0;
      const auto* end = h.value.data() + h.value.size();
      const auto [ptr, ec] = std::from_chars(h.value.data(), end, n);
      if (h.value.empty() || ec != std::errc() || ptr != end)
        throw std::runtime_error("Invalid content-length " + h.value);
      framing.declaredLength = n;
    }
  }
  return framing;
}

class HttpsConnection final : public ServedConnection, public std::enable_shared_from_this<HttpsConnection> {
 public:
  HttpsConnection(HttpsWorker& worker, tcp::socket socket, Admission admission)
      : m_worker(worker),
        m_entry(worker.track(this)),
        m_admission(admission),
        m_socket(std::move(socket)),
        m_buffer(worker.shared().options.maxHeaderBytes + 1024) {}

  ~HttpsConnection() { m_worker.untrack(m_entry); }

  void start() {
    // Until the client sends something the connection is a bare socket: no
    // TLS state, no buffers.
    m_socket.async_wait(tcp::socket::wait_read,
                        [self = shared_from_this()](const error_code& ec) { self->onReadable(ec); });
  }

  void close(CloseCause cause) override {
    if (m_closed) return;
    m_cause = cause;
    abort();
    m_worker.enter(m_entry, ConnectionPhase::Closing);
  }

 private:
  enum class AfterAnswer { KeepAlive, Close };

  const HttpsServer::Options& options() const { return m_worker.shared().options; }
  tcp::socket& socket() { return m_stream ? beast::get_lowest_layer(*m_stream) : m_socket; }

  void onReadable(const error_code& ec) {
    if (ec || m_closed) return;
    m_worker.enter(m_entry, ConnectionPhase::Handshake);
    m_stream.emplace(std::move(m_socket), m_worker.tls());
    m_stream->async_handshake(net::ssl::stream_base::server,
                              [self = shared_from_this()](const error_code& e) { self->onHandshake(e); });
  }

  void onHandshake(const error_code& ec) {
    if (ec || m_closed) return;
    m_handshakeDone = true;
    m_worker.enter(m_entry, ConnectionPhase::Waiting);
    readRequest();
  }

  void readRequest() {
    const auto& o = options();
    m_parser.emplace(m_head, RequestHeadParser::Limits{o.maxHeaderBytes, o.maxHeaderFields, o.maxBodyBytes});
    http::async_read(*m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(const error_code& ec) {
    if (m_closed) return;
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return sendOwnAnswer(431, AfterAnswer::Close);
      if (ec == http::error::body_limit) return sendOwnAnswer(413, AfterAnswer::Close);
      if (isHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
        return sendOwnAnswer(400, AfterAnswer::Close);
      return abort();  // the client went away, or its TLS failed: no one to answer
    }
    m_worker.enter(m_entry, ConnectionPhase::Answering);
    m_keepAlive = m_parser->keep_alive();
    if (m_admission == Admission::Refuse) return sendOwnAnswer(503, AfterAnswer::Close);
    answer();
  }

  void answer() {
    const HttpRequest request = m_head.request();
    const bool head = request.method() == "HEAD";
    const auto started = Clock::now();
    HttpResponse response;
    Framing framing;
    std::size_t first = 0;
    try {
      response = m_worker.shared().handler->handle(request);
      framing = checkAnswer(response);
      if (auto* bytes = std::get_if<std::string>(&response.body)) {
        framing.length = bytes->size();
        if (!head && framing.announcesLength) m_bytes = std::move(*bytes);
      } else if (auto* source = std::get_if<std::unique_ptr<BodySource>>(&response.body); source && *source) {
        framing.length = (*source)->size();
        if (!head && framing.announcesLength) {
          m_source = std::move(*source);
          // The first piece is read before the status line goes out, so that
          // a file that cannot be read is still answered 500.
          first = startBody();
        }
      } else if (head && framing.declaredLength) {
        framing.length = *framing.declaredLength;
      }
    } catch (const std::exception& e) {
      return failRequest(request, started, e.what());
    } catch (...) {
      return failRequest(request, started, "unknown error");
    }

    auto& res = m_response.emplace();
    res.result(static_cast<unsigned>(response.status));
    res.version(request.version());
    for (const auto& h : response.headers)
      if (!isFramingField(h.name)) res.insert(h.name, h.value);
    if (framing.announcesLength) res.content_length(framing.length);
    res.keep_alive(m_keepAlive);
    if (m_source) {
      res.body().data = m_chunk.get();
      res.body().size = first;
      res.body().more = m_unread > 0;
    } else {
      res.body().data = m_bytes.empty() ? nullptr : m_bytes.data();
      res.body().size = m_bytes.size();
      res.body().more = false;
    }
    send();
  }

  std::size_t startBody() {
    m_unread = m_source->size();
    if (m_unread == 0) return 0;
    m_chunkCapacity = static_cast<std::size_t>(std::min<std::uint64_t>(options().chunkSize, m_unread));
    m_chunk = std::make_unique_for_overwrite<std::byte[]>(m_chunkCapacity);
    return readChunk();
  }

  std::size_t readChunk() {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkCapacity, m_unread));
    const std::size_t got = m_source->read(std::span<std::byte>(m_chunk.get(), wanted));
    if (got == 0 || got > wanted)
      throw std::runtime_error("The body source gave " + std::to_string(got) + " bytes with " +
                               std::to_string(m_unread) + " still to come");
    m_unread -= got;
    return got;
  }

  void failRequest(const HttpRequest& request, Clock::time_point started, std::string_view error) {
    m_source.reset();
    m_chunk.reset();
    m_bytes.clear();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    m_worker.shared().handler->failed(request, elapsed, error);
    sendOwnAnswer(500, AfterAnswer::KeepAlive);
  }

  // The transport's own answers: the status, the configured headers and
  // the reason as text.
  void sendOwnAnswer(int status, AfterAnswer after) {
    m_worker.enter(m_entry, ConnectionPhase::Answering);
    auto& res = m_response.emplace();
    res.result(static_cast<unsigned>(status));
    res.version(11);
    for (const auto& h : options().ownAnswerHeaders) res.insert(h.name, h.value);
    res.set(http::field::content_type, kTextType);
    m_bytes = reasonText(status);
    res.content_length(m_bytes.size());
    if (after == AfterAnswer::Close) m_keepAlive = false;
    res.keep_alive(m_keepAlive);
    res.body().data = m_bytes.data();
    res.body().size = m_bytes.size();
    res.body().more = false;
    send();
  }

  void send() {
    m_serializer.emplace(*m_response);
    write();
  }

  void write() {
    http::async_write(*m_stream, *m_serializer,
                      [self = shared_from_this()](const error_code& ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(const error_code& ec) {
    if (!m_closed && !ec) return finishAnswer();
    if (!m_closed && ec == http::error::need_buffer) {
      m_worker.touch(m_entry);
      return nextChunk();
    }
    // Cut short: by the client, or by close() (a deadline, the server
    // stopping). A body that had gone out whole just before is not.
    if (m_source && (ec || m_unread > 0)) endBodyEarly(cutReason(ec));
    abort();
  }

  void nextChunk() {
    std::size_t n = 0;
    try {
      n = readChunk();
    } catch (const std::exception& e) {
      endBodyEarly(e.what());
      return abort();
    }
    auto& body = m_response->body();
    body.data = m_chunk.get();
    body.size = n;
    body.more = m_unread > 0;
    write();
  }

  // The status line and the length are out: the only honest end left is to
  // drop the connection, and to say why.
  void endBodyEarly(std::string_view reason) {
    auto source = std::move(m_source);
    m_chunk.reset();
    source->endedEarly(reason);
  }

  std::string cutReason(const error_code& ec) const {
    if (m_closed) {
      switch (m_cause) {
        case CloseCause::Deadline: return "the client stopped reading for longer than the idle limit";
        case CloseCause::MakingRoom: return "the connection was closed to make room";
        case CloseCause::Stopping: return "the server is stopping";
      }
    }
    return "the client went away: " + ec.message();
  }

  void finishAnswer() {
    m_source.reset();
    m_chunk.reset();
    m_serializer.reset();
    m_response.reset();
    if (m_bytes.capacity() > kKeptBufferBytes) std::string().swap(m_bytes);
    m_bytes.clear();
    if (m_buffer.size() == 0 && m_buffer.capacity() > kKeptBufferBytes) m_buffer.shrink_to_fit();
    if (m_head.capacity() > kKeptBufferBytes) m_head.release();
    if (!m_keepAlive) return lingerAndClose();
    m_worker.enter(m_entry, ConnectionPhase::Waiting);
    readRequest();
  }

  // The answer is out and the connection ends. Closing a socket with unread
  // input makes the kernel reset it, which can destroy the answer before the
  // client reads it (a 431 to a client still sending a huge header): say
  // "no more" and read until the client closes, within the closing deadline.
  void lingerAndClose() {
    m_worker.enter(m_entry, ConnectionPhase::Closing);
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_drain = std::make_unique<std::array<char, 4096>>();
    drain();
  }

  void drain() {
    socket().async_read_some(net::buffer(*m_drain), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec || self->m_closed) return self->abort();
      self->drain();
    });
  }

  void abort() {
    m_closed = true;
    // OpenSSL forgets the session of a connection that ends without a TLS
    // shutdown; marking it shut down (sending nothing) keeps it resumable.
    if (m_handshakeDone && !m_quietlyShut) {
      SSL_set_quiet_shutdown(m_stream->native_handle(), 1);
      SSL_shutdown(m_stream->native_handle());
      m_quietlyShut = true;
    }
    error_code ignored;
    socket().close(ignored);
  }

  HttpsWorker& m_worker;
  HttpsWorker::Table::Handle m_entry;
  Admission m_admission;
  tcp::socket m_socket;  // until the first bytes arrive; then inside m_stream
  std::optional<beast::ssl_stream<tcp::socket>> m_stream;
  beast::flat_buffer m_buffer;
  RequestHeadText m_head;
  std::optional<RequestHeadParser> m_parser;
  std::optional<http::response<http::buffer_body>> m_response;
  std::optional<http::response_serializer<http::buffer_body>> m_serializer;
  std::string m_bytes;
  std::unique_ptr<BodySource> m_source;
  std::unique_ptr<std::byte[]> m_chunk;
  std::size_t m_chunkCapacity = 0;
  std::uint64_t m_unread = 0;  // bytes of m_source not read yet
  std::unique_ptr<std::array<char, 4096>> m_drain;
  bool m_keepAlive = false;
  bool m_handshakeDone = false;
  bool m_quietlyShut = false;
  bool m_closed = false;
  CloseCause m_cause = CloseCause::Stopping;
};

}  // namespace

void startHttpsConnection(HttpsWorker& worker, tcp::socket socket, Admission admission) {
  std::make_shared<HttpsConnection>(worker, std::move(socket), admission)->start();
}

}  // namespace lumbra
