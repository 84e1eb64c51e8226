// One connection: the wait for the client's first bytes, the TLS handshake,
// requests parsed by Beast's parser, answers framed here and written with
// their body pulled piece by piece. The one translation unit that compiles
// the HTTP parser.
#include "app/server/https_connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/status.hpp>

#include "app/server/https_worker.h"
#include "app/server/request_head_parser.h"
#include "app/server/tls_channel.h"

namespace lumbra {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTextType = "text/plain; charset=utf-8";
// An answer up to this size (head and body) goes out in one TLS record.
constexpr std::size_t kOneRecord = 16 * 1024;
// Buffers beyond this are given back once a request is done with them.
constexpr std::size_t kKeptBufferBytes = 16 * 1024;
// Bytes asked of TLS per read of a request head.
constexpr std::size_t kReadSize = 4096;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The server frames every answer itself.
bool isFramingField(std::string_view name) {
  return equalsIgnoringCase(name, "content-length") || equalsIgnoringCase(name, "transfer-encoding") ||
         equalsIgnoringCase(name, "connection");
}

bool isValidField(const HttpHeader& h) {
  return !h.name.empty() && std::all_of(h.name.begin(), h.name.end(), isTokenChar) &&
         h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool statusHasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

std::string_view reasonText(int status) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return std::string_view(reason.data(), reason.size());
}

bool isHttpError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// What a handler's answer becomes on the wire, checked before anything is
// sent so that a bad answer can still turn into a 500.
struct Framing {
  std::uint64_t length = 0;
  bool announcesLength = true;
  std::optional<std::uint64_t> declaredLength;
};

Framing checkAnswer(const HttpAnswer& response) {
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
        m_buffer(worker.shared().options.maxHeaderBytes + kReadSize) {}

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

  void releaseBuffers() override {
    if (m_tls && !m_quiet) m_tls->releaseBuffers();
    if (m_buffer.size() == 0 && m_buffer.capacity() > 0) m_buffer.shrink_to_fit();
    // A head already parsed belongs to a request whose body is still coming.
    if (m_head.capacity() > 0 && !(m_parser && m_parser->is_header_done())) m_head.release();
    std::string().swap(m_out);
    m_quiet = true;
  }

 private:
  enum class AfterAnswer { KeepAlive, Close };

  const HttpsServer::Options& options() const { return m_worker.shared().options; }

  void onReadable(const error_code& ec) {
    if (ec || m_closed) return;
    m_worker.enter(m_entry, ConnectionPhase::Handshake);
    try {
      m_tls.emplace(m_socket, m_worker.tls());
    } catch (const std::exception&) {
      return abort();
    }
    m_tls->handshake([self = shared_from_this()](const error_code& e) { self->onHandshake(e); });
  }

  void onHandshake(const error_code& ec) {
    if (ec || m_closed) return abort();
    m_worker.enter(m_entry, ConnectionPhase::Waiting);
    readRequest();
  }

  void readRequest() {
    m_quiet = false;
    const auto& o = options();
    m_parser.emplace(m_head, RequestHeadParser::Limits{o.maxHeaderBytes, o.maxHeaderFields, o.maxBodyBytes});
    m_parser->eager(true);
    parseBuffered();
  }

  // Feeds the parser what has arrived (a pipelined request may be there
  // already) and reads more while it needs more.
  void parseBuffered() {
    while (m_buffer.size() > 0) {
      error_code ec;
      const std::size_t used = m_parser->put(m_buffer.data(), ec);
      m_buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return onRequest(ec);
      if (m_parser->is_done()) return onRequest({});
      if (used == 0) break;
    }
    if (m_buffer.size() + kReadSize > m_buffer.max_size()) return onRequest(http::error::header_limit);
    m_tls->readSome(m_buffer, kReadSize, [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec || self->m_closed) return self->abort();  // the client went away: no one to answer
      self->parseBuffered();
    });
  }

  void onRequest(const error_code& ec) {
    if (ec) {
      if (ec == http::error::header_limit) return sendOwnAnswer(431, AfterAnswer::Close);
      if (ec == http::error::body_limit) return sendOwnAnswer(413, AfterAnswer::Close);
      if (isHttpError(ec)) return sendOwnAnswer(400, AfterAnswer::Close);
      return abort();
    }
    m_worker.enter(m_entry, ConnectionPhase::Answering);
    m_keepAlive = m_parser->keep_alive();
    m_version = m_head.version();
    if (m_admission == Admission::Refuse) return sendOwnAnswer(503, AfterAnswer::Close);
    answer();
  }

  void answer() {
    const HttpRequest request = m_head.request();
    const bool head = request.method() == "HEAD";
    const auto started = Clock::now();
    try {
      HttpAnswer response = m_worker.shared().handler->handle(request);
      Framing framing = checkAnswer(response);
      std::string* bytes = std::get_if<std::string>(&response.body);
      auto* source = std::get_if<std::unique_ptr<BodySource>>(&response.body);
      if (bytes)
        framing.length = bytes->size();
      else if (source && *source)
        framing.length = (*source)->size();
      else if (head && framing.declaredLength)
        framing.length = *framing.declaredLength;
      const bool sendsBody = !head && framing.announcesLength && framing.length > 0;

      writeHead(response.status, response.headers, framing);
      if (sendsBody && bytes) {
        if (m_out.size() + bytes->size() <= kOneRecord)
          m_out += *bytes;
        else
          m_bytes = std::move(*bytes);
      } else if (sendsBody && source && *source) {
        m_source = std::move(*source);
        m_unread = m_source->size();
        // The first piece is read before the status line goes out, so that
        // a file that cannot be read is still answered 500.
        readFirstPiece();
      }
    } catch (const std::exception& e) {
      return failRequest(request, started, e.what());
    } catch (...) {
      return failRequest(request, started, "unknown error");
    }
    sendOut();
  }

  // Status line, fields, framing and the end of the head, into m_out.
  void writeHead(int status, const std::vector<HttpHeader>& headers, const Framing& framing) {
    m_out.clear();
    m_out += "HTTP/1.1 ";
    m_out += std::to_string(status);
    m_out += ' ';
    m_out += reasonText(status);
    m_out += "\r\n";
    for (const auto& h : headers) {
      if (isFramingField(h.name)) continue;
      m_out += h.name;
      m_out += ": ";
      m_out += h.value;
      m_out += "\r\n";
    }
    if (framing.announcesLength) {
      m_out += "Content-Length: ";
      m_out += std::to_string(framing.length);
      m_out += "\r\n";
    }
    if (!m_keepAlive)
      m_out += "Connection: close\r\n";
    else if (m_version == 10)
      m_out += "Connection: keep-alive\r\n";
    m_out += "\r\n";
  }

  // A small body goes into the same record as the head; a larger one gets
  // a chunk buffer of its own.
  void readFirstPiece() {
    const std::size_t headSize = m_out.size();
    if (headSize + m_unread <= kOneRecord) {
      const auto size = static_cast<std::size_t>(m_unread);
      m_out.resize(headSize + size);
      std::size_t at = 0;
      while (at < size)
        at += readPiece(std::span<std::byte>(reinterpret_cast<std::byte*>(m_out.data() + headSize + at), size - at));
      return;
    }
    m_chunkCapacity = static_cast<std::size_t>(std::min<std::uint64_t>(options().chunkSize, m_unread));
    m_chunk = std::make_unique_for_overwrite<std::byte[]>(m_chunkCapacity);
    m_chunkFill = readPiece(std::span<std::byte>(m_chunk.get(), m_chunkCapacity));
  }

  std::size_t readPiece(std::span<std::byte> into) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), m_unread));
    const std::size_t got = m_source->read(into.first(wanted));
    if (got == 0 || got > wanted)
      throw std::runtime_error("The body source gave " + std::to_string(got) + " bytes with " +
                               std::to_string(m_unread) + " still to come");
    m_unread -= got;
    return got;
  }

  void failRequest(const HttpRequest& request, Clock::time_point started, std::string_view error) {
    m_source.reset();
    m_chunk.reset();
    m_chunkFill = 0;
    m_unread = 0;
    m_bytes.clear();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const HttpHandler& handler = *m_worker.shared().handler;
    std::vector<HttpHeader> extra;
    try {
      extra = handler.failureHeaders(request);
    } catch (...) {
      // The 500 goes out with the server's own headers only.
    }
    m_worker.shared().handler->failed(request, elapsed, error);
    sendOwnAnswer(500, AfterAnswer::KeepAlive, std::move(extra));
  }

  // The transport's own answers: the status, the configured headers and
  // the reason as text.
  void sendOwnAnswer(int status, AfterAnswer after, std::vector<HttpHeader> extra = {}) {
    m_worker.enter(m_entry, ConnectionPhase::Answering);
    if (after == AfterAnswer::Close) m_keepAlive = false;
    std::vector<HttpHeader> headers = options().ownAnswerHeaders;
    for (HttpHeader& field : extra)
      if (isValidField(field) && !isFramingField(field.name)) headers.push_back(std::move(field));
    headers.push_back({"content-type", std::string(kTextType)});
    const std::string_view reason = reasonText(status);
    Framing framing;
    framing.length = reason.size();
    writeHead(status, headers, framing);
    m_out += reason;
    sendOut();
  }

  // Writes the head (and a small body with it), then whatever follows.
  void sendOut() {
    m_tls->write(m_out.data(), m_out.size(),
                 [self = shared_from_this()](const error_code& ec) { self->onWritten(ec); });
  }

  void onWritten(const error_code& ec) {
    if (ec || m_closed) {
      // Cut short: by the client, or by close() (a deadline, the server
      // stopping). A body that had gone out whole just before is not.
      if (m_source && (ec || m_unread > 0 || m_chunkFill > 0)) endBodyEarly(cutReason(ec));
      return abort();
    }
    m_worker.touch(m_entry);
    if (!m_bytes.empty()) {
      std::string body = std::move(m_bytes);
      m_bytes.clear();
      m_out = std::move(body);  // kept alive until written
      return sendOut();
    }
    if (m_chunkFill > 0) {
      const std::size_t n = std::exchange(m_chunkFill, 0);
      return m_tls->write(reinterpret_cast<const char*>(m_chunk.get()), n,
                          [self = shared_from_this()](const error_code& e) { self->onWritten(e); });
    }
    if (m_source && m_unread > 0) return nextChunk();
    finishAnswer();
  }

  void nextChunk() {
    try {
      m_chunkFill = readPiece(std::span<std::byte>(m_chunk.get(), m_chunkCapacity));
    } catch (const std::exception& e) {
      endBodyEarly(e.what());
      return abort();
    }
    onWritten({});
  }

  // The status line and the length are out: the only honest end left is to
  // drop the connection, and to say why.
  void endBodyEarly(std::string_view reason) {
    auto source = std::move(m_source);
    m_chunk.reset();
    m_chunkFill = 0;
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
    if (m_out.capacity() > kKeptBufferBytes) std::string().swap(m_out);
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
    m_tls->markShutDown();
    error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    m_drain = std::make_unique<std::array<char, 4096>>();
    drain();
  }

  void drain() {
    m_socket.async_read_some(net::buffer(*m_drain), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec || self->m_closed) return self->abort();
      self->drain();
    });
  }

  void abort() {
    m_closed = true;
    if (m_tls) m_tls->markShutDown();
    error_code ignored;
    m_socket.close(ignored);
  }

  HttpsWorker& m_worker;
  HttpsWorker::Table::Handle m_entry;
  Admission m_admission;
  tcp::socket m_socket;
  std::optional<TlsChannel> m_tls;  // from the client's first bytes on
  beast::flat_buffer m_buffer;      // request bytes received and not parsed yet
  RequestHeadText m_head;
  std::optional<RequestHeadParser> m_parser;
  std::string m_out;    // the bytes being written
  std::string m_bytes;  // an in-memory body too large to go with the head
  std::unique_ptr<BodySource> m_source;
  std::unique_ptr<std::byte[]> m_chunk;
  std::size_t m_chunkCapacity = 0;
  std::size_t m_chunkFill = 0;  // bytes in m_chunk waiting to be written
  std::uint64_t m_unread = 0;   // bytes of m_source not read yet
  std::unique_ptr<std::array<char, 4096>> m_drain;
  bool m_keepAlive = false;
  bool m_quiet = false;  // buffers released since the last request
  int m_version = 11;
  bool m_closed = false;
  CloseCause m_cause = CloseCause::Stopping;
};

}  // namespace

void startHttpsConnection(HttpsWorker& worker, tcp::socket socket, Admission admission) {
  std::make_shared<HttpsConnection>(worker, std::move(socket), admission)->start();
}

}  // namespace lumbra
