// What passes between the HTTPS transport and the code that answers its
// requests: a request head as it arrived, and a description of the answer.
// Nothing here knows about sockets, TLS or the HTTP library, so the router is
// written and tested against these types alone.
//
// Every call below runs on one of the server's own threads, several at once:
// a handler must be safe to call concurrently, and must never wait for the UI
// loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumbra {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpHeaderView {
  std::string_view name;
  std::string_view value;
};

// One request head. The views point into the connection's buffers: they
// stay valid while the handler that was given the request runs, and no longer.
class HttpRequest {
 public:
  HttpRequest(std::string_view method, std::string_view target, int version, std::span<const HttpHeaderView> headers)
      : m_method(method), m_target(target), m_version(version), m_headers(headers) {}

  // As sent ("GET", "HEAD", "OPTIONS", or any other token).
  std::string_view method() const { return m_method; }
  // The request target exactly as received: still percent-encoded, with its
  // query, never normalised.
  std::string_view target() const { return m_target; }
  // target() up to its first "?".
  std::string_view path() const;
  // What follows the first "?" of target(), or empty.
  std::string_view query() const;
  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return m_version; }

  // The first field of that name (names compare ASCII case-insensitively).
  std::optional<std::string_view> header(std::string_view name) const;
  std::span<const HttpHeaderView> headers() const { return m_headers; }

 private:
  std::string_view m_method;
  std::string_view m_target;
  int m_version;
  std::span<const HttpHeaderView> m_headers;
};

// A response body produced piece by piece, on demand: the server asks for
// the next piece only once the previous one has been written to the client,
// so a body of any size costs one chunk buffer per response.
class BodySource {
 public:
  virtual ~BodySource() = default;

  // The body's length in bytes, announced as content-length.
  virtual std::uint64_t size() const = 0;

  // Fills the front of `buffer` with the body's next bytes and returns how
  // many; never more than size() in all, and at least one while any remain.
  // Throws (std::exception, its text the reason) when the body cannot go on.
  //
  // The first piece is asked for before the status line goes out, so a
  // source that fails there gets a 500 answer; after that the connection is
  // closed under the unfinished body and endedEarly() is called.
  virtual std::size_t read(std::span<std::byte> buffer) = 0;

  // The body stopped after its status line had gone out: read() failed, the
  // client went away, or it stopped reading for longer than the idle limit.
  // Called at most once, on the serving thread, instead of a normal end.
  virtual void endedEarly(std::string_view reason) noexcept {}
};

// Nothing, bytes held in memory, or a source pulled chunk by chunk.
using ResponseBody = std::variant<std::monostate, std::string, std::unique_ptr<BodySource>>;

// Framing is the server's business: it sends content-length from the body
// (and drops any content-length, transfer-encoding or connection field given
// here), with two exceptions. An answer to HEAD announces its body's length
// without sending it; when it has no body, a content-length given here is
// kept, so HEAD can answer like GET without opening anything. 1xx, 204 and
// 304 answers carry no length. A header value with a line break or a NUL,
// or a name that is not a token, fails the request (500).
struct HttpAnswer {
  int status = 200;
  std::vector<HttpHeader> headers;
  ResponseBody body;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;

  // Answers one request. May throw: the server then answers 500 with its own
  // headers and calls failed().
  virtual HttpAnswer handle(const HttpRequest& request) = 0;

  // Fields the 500 answering a failed request carries beside the server's
  // own headers (a route's fixed fields, say). Called before failed().
  virtual std::vector<HttpHeader> failureHeaders(const HttpRequest& request) const { return {}; }

  // handle() threw, its answer was invalid, or its body's first piece could
  // not be read: the client is answered 500 "Internal Server Error" with the
  // server's own headers. `elapsed` runs from the start of handle().
  virtual void failed(const HttpRequest& request, std::chrono::milliseconds elapsed,
                      std::string_view error) noexcept = 0;
};

}  // namespace lumbra
