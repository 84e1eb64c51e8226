#include "app/platform/net/app_dio.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/platform/net/file_sink.h"
#include "app/platform/net/http_connections.h"
#include "app/platform/net/local_identity.h"
#include "base/ascii.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/idle_turn.h"
#include "toolkit/gobject/gref.h"
#include "toolkit/gobject/uri_ptr.h"

namespace lumbra {

using gobject::GRef;
using gobject::SignalConnection;

namespace {

// A body kept in memory grows by at most this much per read.
constexpr gsize kReadSize = 64 * 1024;
// A download writes its file in units of this size, from a pool of this many
// buffers (one filling, the others queued or being written): all of the body
// it ever holds in memory, 1 MB. Measured on a loaded machine against 256 KB
// x 4, 128 KB x 8 and 512 KB x 2 (same memory): smaller units were as fast or
// faster, since the one being filled stays in the reading CPU's cache, and
// the writer is still woken only every half pool (FileSink).
constexpr gsize kWriteSize = 64 * 1024;
constexpr int kWriteBuffers = 16;
// A transfer whose reads never wait steps aside for the loop after this much.
constexpr std::size_t kYieldEvery = 256 * 1024;
// Bodies of redirects and of rejected answers are read only this far; past
// it the connection is dropped rather than drained.
constexpr std::size_t kSideBodyLimit = 1 << 20;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

using gobject::UriPtr;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// RFC 9110 token: what a method or a header name may consist of. Anything
// else could smuggle a second request line or header into the request.
bool isToken(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return g_ascii_isalnum(c) || kExtra.find(c) != std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string formatDuration(async::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string describeGError(const GError* error) {
  if (!error) return "Unknown error";
  return std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + ": " + error->message;
}

UriPtr parseHttpUrl(const std::string& url, GUri* base = nullptr) {
  GError* error = nullptr;
  GUri* uri =
      base ? g_uri_parse_relative(base, url.c_str(), kUriFlags, &error) : g_uri_parse(url.c_str(), kUriFlags, &error);
  if (!uri) {
    std::string text = "Invalid URL \"" + url + "\": " + (error ? error->message : "unparsable");
    g_clear_error(&error);
    throw HttpError(HttpFailureKind::Unknown, text);
  }
  UriPtr owned(uri);
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (!scheme || (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0))
    throw HttpError(HttpFailureKind::Unknown, "Unsupported URL scheme in \"" + url + "\"");
  if (!host || !*host) throw HttpError(HttpFailureKind::Unknown, "No host in URL \"" + url + "\"");
  return owned;
}

std::string uriText(GUri* uri) {
  char* text = g_uri_to_string(uri);
  std::string out(text);
  g_free(text);
  return out;
}

// The local file server's certificate, registered once by the composition
// root (trustLocalServer); empty until then.
std::mutex& localServerTrustMutex() {
  static std::mutex mutex;
  return mutex;
}

GRef<GTlsCertificate>& localServerCertificateSlot() {
  static GRef<GTlsCertificate> certificate;
  return certificate;
}

GRef<GTlsCertificate> localServerCertificate() {
  std::lock_guard lock(localServerTrustMutex());
  return localServerCertificateSlot();
}

// The local file server is reached by these names only; its certificate is
// trusted for them and for nothing else.
bool isLocalServerHost(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  return host && (g_ascii_strcasecmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0);
}

bool sameOrigin(GUri* a, GUri* b) {
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && g_uri_get_port(a) == g_uri_get_port(b);
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

void dropHeaders(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalsIgnoreCase(h.first, n); });
  });
}

struct EncodedBody {
  std::string data;
  std::optional<std::string> contentType;
};

std::optional<EncodedBody> encodeBody(const std::optional<Json>& body, const HeaderList& headers) {
  if (!body || body->is_null()) return std::nullopt;
  const bool listOfObjects =
      body->is_array() && std::all_of(body->begin(), body->end(), [](const Json& v) { return v.is_object(); });
  const bool jsonKind = body->is_string() || body->is_object() || listOfObjects;
  EncodedBody out;
  out.data = body->is_string() ? body->get<std::string>() : body->dump();
  if (jsonKind && !hasHeader(headers, "content-type")) out.contentType = "application/json";
  return out;
}

GRef<SoupMessage> makeMessage(const std::string& method, GUri* uri, const HeaderList& headers,
                              const std::optional<EncodedBody>& body) {
  auto message = GRef<SoupMessage>::adopt(soup_message_new_from_uri(method.c_str(), uri));
  SoupMessageHeaders* out = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  if (body) {
    GBytes* bytes = g_bytes_new(body->data.data(), body->data.size());
    soup_message_set_request_body_from_bytes(message.get(), body->contentType ? body->contentType->c_str() : nullptr,
                                             bytes);
    g_bytes_unref(bytes);
  }
  // Redirects are followed here rather than by libsoup so that the limit is ours.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  return message;
}

HttpResponse responseHead(SoupMessage* message, const std::string& url) {
  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(message));
  response.url = url;
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* name, const char* value, gpointer data) {
        static_cast<HeaderList*>(data)->emplace_back(asciiLower(name), value);
      },
      &response.headers);
  return response;
}

// The length the body will have once received, or -1 when the answer does
// not say: no content-length, or a compressing content-encoding, whose
// content-length counts bytes other than those the body will have (libsoup
// undoes gzip, deflate and br). Any other coding arrives as sent.
std::int64_t expectedLength(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return -1;
  if (const char* codings = soup_message_headers_get_list(headers, "Content-Encoding")) {
    g_auto(GStrv) names = g_strsplit(codings, ",", -1);
    for (char** name = names; *name; ++name)
      for (const char* compressing : {"gzip", "x-gzip", "deflate", "compress", "x-compress", "br"})
        if (g_ascii_strcasecmp(g_strstrip(*name), compressing) == 0) return -1;
  }
  return soup_message_headers_get_content_length(headers);
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// GIO completions come back into the awaiting coroutine through a Completer;
// the callback owns a copy of it, so the pending operation never points at
// anything the awaiting side might already have freed.
using AsyncResult = GRef<GAsyncResult>;
using AsyncDone = async::Completer<AsyncResult>;

void onAsyncReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(data));
  done->resolve(AsyncResult::retain(result));
}

gpointer carry(const AsyncDone& done) { return new AsyncDone(done); }

// Reads that find data waiting never go through the loop; a fast transfer
// steps aside this way now and then, so that input and drawing keep going.
async::Task<void> yieldToLoop() { co_await async::idleTurn(g_main_context_get_thread_default()); }

// What all requests of one client share. Requests hold it by shared_ptr, so
// it outlives the AppDio while cancelled requests wind down.
struct ClientState {
  async::Duration connectTimeout{};
  async::Duration receiveTimeout{};
  std::shared_ptr<HttpConnections> connections;
  SoupSession* session() const { return connections->session(); }
  // Cancelled when the AppDio goes; requests started afterwards fail at once.
  GRef<GCancellable> closing;
  // The cancellables of the exchanges in flight. Kept as a list rather than
  // chained to `closing` with g_cancellable_connect, because an exchange may
  // end inside the cancellation cascade, and disconnecting from a cancellable
  // that is emitting would deadlock.
  std::vector<GCancellable*> live;

  void close() {
    g_cancellable_cancel(closing.get());
    std::vector<GRef<GCancellable>> pending;
    for (GCancellable* c : live) pending.push_back(GRef<GCancellable>::retain(c));
    for (auto& c : pending) g_cancellable_cancel(c.get());
  }
};

// One message on the wire: its time-outs, its certificate decision and its
// cancellation. Lives in the frame of the request coroutine.
class Exchange {
 public:
  Exchange(std::shared_ptr<ClientState> client, GRef<SoupMessage> message, bool localServer)
      : m_client(std::move(client)),
        m_message(std::move(message)),
        m_cancellable(GRef<GCancellable>::adopt(g_cancellable_new())),
        m_localServer(localServer) {
    m_client->live.push_back(m_cancellable.get());
    if (g_cancellable_is_cancelled(m_client->closing.get())) g_cancellable_cancel(m_cancellable.get());
    auto* msg = m_message.get();
    m_networkEvent = {msg, g_signal_connect(msg, "network-event", G_CALLBACK(onNetworkEvent), this)};
    m_starting = {msg, g_signal_connect(msg, "starting", G_CALLBACK(onStarting), this)};
    m_gotHeaders = {msg, g_signal_connect(msg, "got-headers", G_CALLBACK(onGotHeaders), this)};
    m_acceptCertificate = {msg, g_signal_connect(msg, "accept-certificate", G_CALLBACK(onAcceptCertificate), this)};
  }

  ~Exchange() {
    m_networkEvent.disconnect();
    m_starting.disconnect();
    m_gotHeaders.disconnect();
    m_acceptCertificate.disconnect();
    m_timer.cancel();
    // A body left unread: tell libsoup to drop the connection instead of
    // keeping it for a next request it could not serve.
    if (!m_finished) g_cancellable_cancel(m_cancellable.get());
    std::erase(m_client->live, m_cancellable.get());
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  SoupMessage* message() const { return m_message.get(); }

  // Sends the message; gives the body stream once the response has begun.
  // The connect time-out starts when a connection begins (connecting()),
  // not here: the message may first wait in the session's queue for one.
  async::Task<GRef<GInputStream>> send() {
    AsyncDone done;
    soup_session_send_async(m_client->session(), m_message.get(), G_PRIORITY_DEFAULT, m_cancellable.get(), onAsyncReady,
                            carry(done));
    AsyncResult result = co_await done.wait();
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(m_client->session(), result.get(), &error);
    m_timer.cancel();
    if (!stream) throw failure(error);
    co_return GRef<GInputStream>::adopt(stream);
  }

  // Reads the next piece of the body into `buffer`; 0 at its end. Whatever
  // is already buffered is taken at once, as many TLS records of it as fit,
  // without a trip through the loop (and without a coroutine of its own) for
  // each; only an empty stream waits (under the receive time-out).
  async::Task<gsize> readInto(GInputStream* stream, std::uint8_t* buffer, gsize count) {
    if (m_finished) co_return 0;
    auto* pollable = G_IS_POLLABLE_INPUT_STREAM(stream) ? G_POLLABLE_INPUT_STREAM(stream) : nullptr;
    if (!pollable || !g_pollable_input_stream_can_poll(pollable)) co_return co_await readAsync(stream, buffer, count);
    gsize got = 0;
    for (bool waiting = false; got < count;) {
      GError* error = nullptr;
      const gssize n =
          g_pollable_input_stream_read_nonblocking(pollable, buffer + got, count - got, m_cancellable.get(), &error);
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_clear_error(&error);
        if (got > 0) break;
        // The time-out counts from the first wait for this piece. A wake-up
        // that brings no body (chunk framing, a TLS record without data)
        // must not restart it, or a peer trickling such bytes would keep a
        // stalled download alive for ever.
        if (!waiting) m_timer.start(m_client->receiveTimeout, [this] { abortWith(HttpFailureKind::ReceiveTimeout); });
        waiting = true;
        co_await readable(pollable);
        continue;
      }
      if (waiting) m_timer.cancel();
      waiting = false;
      if (n < 0) throw failure(error);
      if (n == 0) {
        m_finished = true;
        break;
      }
      got += static_cast<gsize>(n);
    }
    co_return got;
  }

  // The whole body, or its first `limit` bytes.
  async::Task<std::vector<std::uint8_t>> readAll(GInputStream* stream, std::size_t limit) {
    std::vector<std::uint8_t> body;
    const std::int64_t expected = expectedLength(m_message.get());
    if (expected > 0) body.reserve(static_cast<std::size_t>(std::min<std::int64_t>(expected, kSideBodyLimit)));
    while (body.size() < limit) {
      const std::size_t at = body.size();
      const gsize count = std::min<std::size_t>(kReadSize, limit - at);
      body.resize(at + count);
      const gsize n = co_await readInto(stream, body.data() + at, count);
      body.resize(at + n);
      if (n == 0) break;
      if (at / kYieldEvery != body.size() / kYieldEvery) co_await yieldToLoop();
    }
    co_return body;
  }

  // Streams the body into a new file at `dest`; deletes it again on failure.
  // Each read fills as much of a FileSink buffer as the stream has ready
  // (libsoup gives about one TLS record per call; readInto gathers them), and
  // the filled buffer moves to the writer thread uncopied, which writes it
  // while the next ones fill, so reading never waits for the disk.
  async::Task<void> saveTo(GInputStream* stream, std::filesystem::path dest, ProgressCallback progress) {
    const std::int64_t total = expectedLength(m_message.get());
    std::shared_ptr<FileSink> sink;
    std::exception_ptr failed;
    try {
      sink = FileSink::create(dest, kWriteSize, kWriteBuffers);
      std::int64_t received = 0;
      std::size_t sinceYield = 0;
      for (bool end = false; !end;) {
        std::vector<std::uint8_t> buffer = co_await sink->buffer();
        gsize filled = 0;
        while (filled < buffer.size()) {
          const gsize n = co_await readInto(stream, buffer.data() + filled, buffer.size() - filled);
          if (n == 0) {
            end = true;
            break;
          }
          filled += n;
          received += static_cast<std::int64_t>(n);
          if (progress) progress(received, total);
        }
        if (filled > 0) sink->write(std::move(buffer), filled);
        sinceYield += filled;
        if (sinceYield >= kYieldEvery) {
          sinceYield = 0;
          co_await yieldToLoop();
        }
      }
      co_await sink->finish();
    } catch (const FileSink::Failure& e) {
      failed = std::make_exception_ptr(HttpError(HttpFailureKind::Unknown, e.what()));
    } catch (...) {
      failed = std::current_exception();
    }
    if (!failed) co_return;
    if (sink) co_await sink->discard();
    std::rethrow_exception(failed);
  }

 private:
  async::Task<gsize> readAsync(GInputStream* stream, std::uint8_t* buffer, gsize count) {
    m_timer.start(m_client->receiveTimeout, [this] { abortWith(HttpFailureKind::ReceiveTimeout); });
    AsyncDone done;
    g_input_stream_read_async(stream, buffer, count, G_PRIORITY_DEFAULT, m_cancellable.get(), onAsyncReady,
                              carry(done));
    AsyncResult result = co_await done.wait();
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(stream, result.get(), &error);
    m_timer.cancel();
    if (n < 0) throw failure(error);
    if (n == 0) m_finished = true;
    co_return static_cast<gsize>(n);
  }

  // Resumes when the stream may have data, has failed or was cancelled.
  async::Task<void> readable(GPollableInputStream* stream) {
    async::Completer<void> ready;
    GSource* source = g_pollable_input_stream_create_source(stream, m_cancellable.get());
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&onReadable)),
                          new async::Completer<void>(ready),
                          [](gpointer data) { delete static_cast<async::Completer<void>*>(data); });
    g_source_attach(source, g_main_context_get_thread_default());
    co_await ready.wait();
    g_source_destroy(source);
    g_source_unref(source);
  }

  static gboolean onReadable(GObject*, gpointer data) {
    static_cast<async::Completer<void>*>(data)->resolve();
    return G_SOURCE_REMOVE;
  }

  // Takes ownership of `error`.
  HttpError failure(GError* error) const {
    std::string underlying = describeGError(error);
    std::string text = error ? error->message : "Unknown error";
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool badCertificate = g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
    g_clear_error(&error);
    if (m_abortedBy == HttpFailureKind::ConnectionTimeout)
      return HttpError(
          HttpFailureKind::ConnectionTimeout,
          "The connection took longer than " + formatDuration(m_client->connectTimeout) + " and was aborted");
    if (m_abortedBy == HttpFailureKind::ReceiveTimeout)
      return HttpError(HttpFailureKind::ReceiveTimeout,
                       (m_phase == Phase::Receiving ? "No data arrived for " : "The response did not begin within ") +
                           formatDuration(m_client->receiveTimeout) + " and the request was aborted");
    if (cancelled) return HttpError(HttpFailureKind::Cancel, "The request was cancelled", {}, underlying);
    if (badCertificate || m_certificateRejected)
      return HttpError(HttpFailureKind::BadCertificate, text, {}, underlying);
    return HttpError(HttpFailureKind::ConnectionError, text, {}, underlying);
  }

  void abortWith(HttpFailureKind kind) {
    m_abortedBy = kind;
    g_cancellable_cancel(m_cancellable.get());
  }

  // A new connection for this message begins with resolving its address.
  void connecting() {
    if (m_phase != Phase::Connecting) return;
    m_timer.start(m_client->connectTimeout, [this] { abortWith(HttpFailureKind::ConnectionTimeout); });
  }

  // A new connection reports itself complete (after its TLS handshake); a
  // pooled one only shows as the message starting on it.
  void connected() {
    if (m_phase != Phase::Connecting) return;
    m_phase = Phase::AwaitingResponse;
    m_timer.start(m_client->receiveTimeout, [this] { abortWith(HttpFailureKind::ReceiveTimeout); });
  }

  static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer self) {
    if (event == G_SOCKET_CLIENT_RESOLVING) static_cast<Exchange*>(self)->connecting();
    if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<Exchange*>(self)->connected();
  }
  static void onStarting(SoupMessage*, gpointer self) { static_cast<Exchange*>(self)->connected(); }
  static void onGotHeaders(SoupMessage*, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    self->m_phase = Phase::Receiving;
    self->m_timer.cancel();
  }
  // Runs only when the platform's authorities did not vouch for the peer.
  static gboolean onAcceptCertificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    const GRef<GTlsCertificate> local = localServerCertificate();
    if (self->m_localServer && local && peer && g_tls_certificate_is_same(peer, local.get())) return TRUE;
    self->m_certificateRejected = true;
    return FALSE;
  }

  enum class Phase { Connecting, AwaitingResponse, Receiving };

  std::shared_ptr<ClientState> m_client;
  GRef<SoupMessage> m_message;
  GRef<GCancellable> m_cancellable;
  const bool m_localServer;
  Phase m_phase = Phase::Connecting;
  std::optional<HttpFailureKind> m_abortedBy;
  bool m_certificateRejected = false;
  bool m_finished = false;
  async::Timer m_timer;
  SignalConnection m_networkEvent;
  SignalConnection m_starting;
  SignalConnection m_gotHeaders;
  SignalConnection m_acceptCertificate;
};

struct DownloadTarget {
  std::filesystem::path dest;
  ProgressCallback progress;
};

void checkRequestLine(const std::string& method, const HeaderList& headers) {
  if (!isToken(method)) throw HttpError(HttpFailureKind::Unknown, "Invalid HTTP method \"" + method + "\"");
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) throw HttpError(HttpFailureKind::Unknown, "Invalid header name \"" + name + "\"");
    if (!isHeaderValue(value)) throw HttpError(HttpFailureKind::Unknown, "Invalid value for header \"" + name + "\"");
  }
}

// How the next request of a redirect differs from the last one.
void followRedirect(int status, GUri* from, GUri* to, std::string& method, HeaderList& headers,
                    std::optional<EncodedBody>& body) {
  const bool toGet = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
  if (toGet) {
    method = "GET";
    body.reset();
    dropHeaders(headers, {"content-type", "content-length"});
  }
  // Credentials meant for one site never travel to another.
  if (!sameOrigin(from, to)) dropHeaders(headers, {"authorization", "proxy-authorization", "cookie"});
}

async::Task<HttpResponse> perform(std::shared_ptr<ClientState> client, std::string url, std::optional<Json> body,
                                  HttpRequestOptions options, std::optional<DownloadTarget> target) {
  std::string method = options.method.empty() ? "GET" : options.method;
  HeaderList headers = std::move(options.headers);
  checkRequestLine(method, headers);
  std::optional<EncodedBody> encoded = encodeBody(body, headers);
  UriPtr uri = parseHttpUrl(url);
  url = uriText(uri.get());

  for (int redirects = 0;;) {
    Exchange exchange(client, makeMessage(method, uri.get(), headers, encoded), isLocalServerHost(uri.get()));
    GRef<GInputStream> stream = co_await exchange.send();
    SoupMessage* message = exchange.message();
    const int status = static_cast<int>(soup_message_get_status(message));
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");

    if (options.followRedirects && isFollowedRedirect(status) && location) {
      HttpResponse head = responseHead(message, url);
      std::string nextUrl = location;
      // Reading the (short) body lets the connection serve the next hop.
      co_await exchange.readAll(stream.get(), kSideBodyLimit);
      if (redirects == kMaxRedirects)
        throw HttpError(HttpFailureKind::BadResponse,
                        "Redirect limit exceeded: more than " + std::to_string(kMaxRedirects) + " redirects", status,
                        {}, std::move(head));
      ++redirects;
      UriPtr next = parseHttpUrl(nextUrl, uri.get());
      followRedirect(status, uri.get(), next.get(), method, headers, encoded);
      uri = std::move(next);
      url = uriText(uri.get());
      continue;
    }

    HttpResponse response = responseHead(message, url);
    const bool accepted = options.validateStatus ? options.validateStatus(status) : (status >= 200 && status < 300);
    if (!accepted) {
      response.body = co_await exchange.readAll(stream.get(), kSideBodyLimit);
      throw HttpError(HttpFailureKind::BadResponse, "Request failed with status code " + std::to_string(status), status,
                      {}, std::move(response));
    }
    if (target) {
      co_await exchange.saveTo(stream.get(), target->dest, std::move(target->progress));
      co_return response;
    }
    const std::size_t limit = options.maxBodyBytes ? *options.maxBodyBytes : std::numeric_limits<std::size_t>::max();
    // One byte beyond the limit tells a body that is too long from one that fits.
    auto bytes =
        co_await exchange.readAll(stream.get(), limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1);
    if (bytes.size() > limit)
      throw HttpError(HttpFailureKind::BadResponse,
                      "The response body is larger than " + std::to_string(limit) + " bytes", status, {},
                      std::move(response));
    if (method != "HEAD") response.body = std::move(bytes);
    co_return response;
  }
}

}  // namespace

std::string_view failureKindName(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::ConnectionTimeout: return "connectionTimeout";
    case HttpFailureKind::ReceiveTimeout: return "receiveTimeout";
    case HttpFailureKind::BadCertificate: return "badCertificate";
    case HttpFailureKind::BadResponse: return "badResponse";
    case HttpFailureKind::ConnectionError: return "connectionError";
    case HttpFailureKind::Cancel: return "cancel";
    case HttpFailureKind::Unknown: return "unknown";
  }
  return "unknown";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

std::string HttpResponse::headerJoined(std::string_view name) const {
  std::string joined;
  bool first = true;
  for (const auto& [n, v] : headers) {
    if (!equalsIgnoreCase(n, name)) continue;
    if (!first) joined += ", ";
    joined += v;
    first = false;
  }
  return joined;
}

std::string HttpResponse::text() const { return body ? std::string(body->begin(), body->end()) : std::string(); }

Json HttpResponse::json() const {
  if (!body) throw std::runtime_error("The response has no body");
  return Json::parse(body->begin(), body->end());
}

struct AppDio::Impl : ClientState {};

AppDio::AppDio(async::Duration connectTimeout, async::Duration receiveTimeout,
               std::shared_ptr<HttpConnections> connections)
    : m_impl(std::make_shared<Impl>()) {
  m_impl->connectTimeout = connectTimeout;
  m_impl->receiveTimeout = receiveTimeout;
  m_impl->closing = GRef<GCancellable>::adopt(g_cancellable_new());
  m_impl->connections = connections ? std::move(connections) : std::make_shared<HttpConnections>();
}

void AppDio::trustLocalServer(const LocalIdentity& identity) {
  std::lock_guard lock(localServerTrustMutex());
  localServerCertificateSlot() = GRef<GTlsCertificate>::retain(identity.certificate());
}

AppDio::~AppDio() { m_impl->close(); }

async::Task<HttpResponse> AppDio::request(std::string url, std::optional<Json> body, HttpRequestOptions options) {
  return perform(m_impl, std::move(url), std::move(body), std::move(options), std::nullopt);
}

async::Task<HttpResponse> AppDio::download(std::string url, std::filesystem::path dest, HttpRequestOptions options,
                                           ProgressCallback progress) {
  return perform(m_impl, std::move(url), std::nullopt, std::move(options),
                 DownloadTarget{std::move(dest), std::move(progress)});
}

}  // namespace lumbra
