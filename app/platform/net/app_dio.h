// The shell's HTTP client (libsoup 3 on the loop). Each owner makes its own
// instance with its own time-outs; instances share nothing but the local
// server's certificate. Redirects are followed up to 5; connections are kept
// alive. The platform's certificate authorities are trusted, and additionally
// exactly the local file server's own certificate, for the local server only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"

namespace lumbra {

class LocalIdentity;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Redirects followed before a request fails (the sixth one fails it).
inline constexpr int kMaxRedirects = 5;

// Status checks for HttpRequestOptions::validateStatus.
inline bool acceptEveryStatus(int) { return true; }
inline bool acceptBelow400(int status) { return status < 400; }

// request() keeps the raw body (HttpResponse::json()/text() read it);
// download() streams it to a file instead.
struct HttpRequestOptions {
  std::string method = "GET";  // an HTTP token; anything else fails the request
  HeaderList headers;          // names are tokens, values carry no CR/LF
  // Which statuses count as success; default 200..299. A rejected status
  // fails the request with HttpFailureKind::BadResponse, carrying the response.
  std::function<bool(int)> validateStatus;
  // A body longer than this fails the request (BadResponse) as soon as the
  // excess arrives; absent: no limit. For request() only.
  std::optional<std::size_t> maxBodyBytes;
  // False: a redirect is the answer (its status and "location" header are
  // given back, checked by validateStatus) instead of being followed.
  bool followRedirects = true;
};

struct HttpResponse {
  int status = 0;
  std::string url;                                // the URL that answered, after redirects
  HeaderList headers;                             // names lower-cased, one entry per value, in arrival order
  std::optional<std::vector<std::uint8_t>> body;  // absent for HEAD and download()

  std::optional<std::string> header(std::string_view name) const;  // first value
  std::string headerJoined(std::string_view name) const;           // values joined with ", "
  std::string text() const;
  Json json() const;  // throws on an absent or malformed body
};

enum class HttpFailureKind {
  ConnectionTimeout,
  ReceiveTimeout,
  BadCertificate,
  BadResponse,
  ConnectionError,
  Cancel,
  Unknown
};

// Name used in log lines: "connectionTimeout", "receiveTimeout",
// "badCertificate", "badResponse", "connectionError", "cancel", "unknown".
std::string_view failureKindName(HttpFailureKind kind);

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpFailureKind kind, std::string message, std::optional<int> status = {},
            std::optional<std::string> underlying = {}, std::optional<HttpResponse> response = {})
      : std::runtime_error(message),
        m_kind(kind),
        m_status(status),
        m_underlying(std::move(underlying)),
        m_response(std::move(response)) {}
  HttpFailureKind kind() const { return m_kind; }
  std::optional<int> status() const { return m_status; }
  const std::optional<std::string>& underlying() const { return m_underlying; }
  const std::optional<HttpResponse>& response() const { return m_response; }

 private:
  HttpFailureKind m_kind;
  std::optional<int> m_status;
  std::optional<std::string> m_underlying;
  std::optional<HttpResponse> m_response;
};

// Progress of a download: bytes so far, and the total or -1 when unknown.
using ProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;

// Requests run on the thread-default main context of the thread that made
// the instance. Destroying the instance cancels whatever is still in flight:
// those requests fail with HttpFailureKind::Cancel, and nothing of the
// destroyed instance is touched afterwards.
//
// Time-outs: connecting (including the TLS handshake, or waiting for a
// pooled connection) longer than connectTimeout fails with ConnectionTimeout;
// waiting longer than receiveTimeout for the response to begin, or for the
// next piece of its body, fails with ReceiveTimeout.
class AppDio {
 public:
  explicit AppDio(async::Duration connectTimeout = std::chrono::seconds(10),
                  async::Duration receiveTimeout = std::chrono::seconds(10));
  ~AppDio();
  AppDio(const AppDio&) = delete;
  AppDio& operator=(const AppDio&) = delete;

  // The local file server's identity: from then on every instance trusts its
  // certificate for "localhost" and "127.0.0.1" and for nothing else; no
  // local certificate is trusted before. The composition root registers its
  // one identity before the first request to the local server. Any thread.
  static void trustLocalServer(const LocalIdentity& identity);

  // A text body, a JSON object, or a list of JSON objects is sent as
  // "application/json" unless a content-type header is given; other JSON
  // values are sent as JSON text without a content type.
  async::Task<HttpResponse> request(std::string url, std::optional<Json> body, HttpRequestOptions options);

  // Streams the body into `dest` (created or replaced) as it arrives, holding
  // at most 1 MB of it in memory; the parent directory must exist. Nothing is
  // written when the status is rejected; a failure while receiving deletes
  // the partial file. `progress` (may be empty) runs after each piece read
  // from the network, with the bytes received so far.
  async::Task<HttpResponse> download(std::string url, std::filesystem::path dest, HttpRequestOptions options,
                                     ProgressCallback progress);

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace lumbra
