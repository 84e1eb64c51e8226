/*
 * Serves a config document, bundles and canned responses from memory over HTTPS on the loopback
 * address, and logs the requests it gets. A thread of its own runs the GLib loop: libsoup calls
 * handle there, and answer records the request, decides under the mutex and sends after releasing
 * it. The public methods run on the caller's thread and change the shared state under the same
 * mutex. Once the server runs, work on its listening socket is passed to the server thread through
 * invokeSync. stop ends the loop and joins the thread before the context is released.
 */
#include "tools/demo_platform/demo_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <strings.h>

#include "app/platform/net/local_identity.h"
#include "toolkit/gobject/gref.h"

namespace lumbra::demo {

namespace {

// Lets a shared_ptr give back the reference that g_bytes_new returned, so the map and answers in
// progress can share one archive without copying it.
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using SharedBytes = std::shared_ptr<GBytes>;

struct Document {
  std::string body;
  std::optional<std::string> etag;
};

struct Bundle {
  SharedBytes archive;
  std::optional<std::string> etag;
};

// What one request is answered with; decided under the lock, sent after it.
struct Answer {
  enum class Kind { Respond, Drop } kind = Kind::Respond;
  // The default makes an untouched Answer a 404, so the not-found branches set only the text and
  // its type.
  int status = 404;
  Headers headers;
  std::string contentType;
  std::string text;
  SharedBytes bytes;
};

// Weak comparison of an If-None-Match list with one tag: W/ is dropped on both sides. For example,
// the list W/"a", "b" matches the tag "a" at its first item, and "*" matches any tag. A request
// without the header never matches.
bool tagMatches(const std::optional<std::string>& ifNoneMatch, const std::string& etag) {
  if (!ifNoneMatch) return false;
  std::string_view list(*ifNoneMatch);
  while (!list.empty()) {
    auto comma = list.find(',');
    // For the last item comma is npos, and substr then takes the rest of the list.
    auto item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    std::string_view tag(etag);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (item == "*" || item == tag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Takes ownership of the error: the message is copied out before the error is freed, so the caller
// must not use its pointer afterwards.
std::string errorText(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

// Header names compare without regard to case, and the first match wins. The sizes are compared
// first because strncasecmp looks only at name.size() characters: "ETag" would otherwise match
// "ETagExtra".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

// Equal bytes give equal tags: the first 16 hex digits of the SHA-256 in double quotes, 18
// characters in all, ready to use as an ETag value.
std::string contentTag(std::string_view bytes) {
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string tag = "\"" + std::string(hex, 16) + "\"";
  g_free(hex);
  return tag;
}

struct DemoServer::Impl {
  // Shared with the server thread.
  mutable std::mutex mutex;
  // From here through port, hold the mutex for each read and write; the server thread and callers
  // both use these fields.
  std::optional<Document> config;
  std::map<std::string, Bundle, std::less<>> bundles;
  std::map<std::string, CannedResponse, std::less<>> canned;
  Availability availability = Availability::Online;
  // Grows with each request answered, dropped ones included, until clearRequests.
  std::vector<RecordedRequest> requests;
  int port = 0;

  // Certificate and key, as the server presents them.
  gobject::GRef<GTlsCertificate> certificate;

  // Owned by the server thread once started.
  std::thread thread;
  // start creates the context and the loop, and they are released only after the thread is joined.
  // The server is created and released inside run, on the server thread.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;

  // Runs fn on the server thread and waits for it; exceptions come back here.
  void invokeSync(std::function<void()> fn) {
    // `published` makes GLib's ordering of the hand-over visible to the
    // C++ memory model (and ThreadSanitizer).
    struct Call {
      std::function<void()> fn;
      std::promise<void> done;
      std::atomic<bool> published{false};
    } call{std::move(fn), {}};
    // The future must be taken before the hand-over, since the server thread may fulfil the
    // promise at once.
    auto future = call.done.get_future();
    call.published.store(true, std::memory_order_release);
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->published.load(std::memory_order_acquire);
          try {
            c->fn();
            c->done.set_value();
          } catch (...) {
            // An exception must not unwind through GLib's C frames, so it is carried to the
            // waiting caller instead.
            c->done.set_exception(std::current_exception());
          }
          return G_SOURCE_REMOVE;
        },
        &call);
    // Blocks until fn has run, which is why `call` can live on this stack. Do not call this with
    // the mutex held: listen locks it on the server thread, and both threads would wait forever.
    future.get();
  }

  // Binds the IPv4 loopback address. With wanted 0 the system picks a free port, and the real
  // number is read back from the socket. It is called at start and again when the server leaves
  // Refusing, then with the recorded port so that URLs already handed out stay valid. Throws if
  // the port cannot be bound.
  void listen(int wanted) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(wanted));
    g_object_unref(loopback);
    GError* error = nullptr;
    gboolean ok = soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error);
    g_object_unref(address);
    if (!ok) throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " + errorText(error));
    GSList* listeners = soup_server_get_listeners(server);
    int bound = 0;
    if (listeners) {
      GSocketAddress* local = g_socket_get_local_address(G_SOCKET(listeners->data), nullptr);
      if (local) {
        bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
      }
    }
    // Only the list belongs to the caller; the sockets in it stay with the server.
    g_slist_free(listeners);
    std::lock_guard lock(mutex);
    port = bound;
  }

  void createServer() {
    if (!certificate) throw std::runtime_error("no TLS certificate to present");
    server = soup_server_new("tls-certificate", certificate.get(), "server-header", "lumbra-demo-platform", nullptr);
    // A null path registers the handler for all paths; decide does the routing.
    soup_server_add_handler(server, nullptr, &Impl::handle, this, nullptr);
  }

  // Body of the server thread. The outcome of the start goes through `ready`; after a failure the
  // loop is skipped, but the clean-up below still runs.
  void run(int wanted, std::promise<void>* ready) {
    // Makes this context the thread's default, so that the sources libsoup creates here are
    // attached to it and run by this loop.
    g_main_context_push_thread_default(context);
    bool started = false;
    try {
      createServer();
      listen(wanted);
      started = true;
      // `ready` lives on the stack of start, which may return as soon as this is set; do not touch
      // it after this point.
      ready->set_value();
    } catch (...) {
      ready->set_exception(std::current_exception());
    }
    if (started) g_main_loop_run(loop);
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    // Let pending closes and frees run before the context goes away.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    static_cast<Impl*>(data)->answer(msg, path);
  }

  RecordedRequest record(SoupServerMessage* msg, const char* path) {
    RecordedRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path;
    // The query is null when the URL has none, and a std::string must not be assigned null.
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg))) request.query = query;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(name, value);
    return request;
  }

  // Call with the mutex held. The order sets the precedence: availability first, then canned
  // responses, then the config document and bundles. A canned response for the config path
  // therefore hides the document, whatever the request's method.
  Answer decide(const RecordedRequest& request) {
    Answer answer;
    if (availability == Availability::Refusing) {
      answer.kind = Answer::Kind::Drop;
      return answer;
    }
    if (availability == Availability::Unavailable) {
      answer.status = 503;
      answer.contentType = "text/plain";
      answer.text = "Service Unavailable";
      return answer;
    }
    if (auto it = canned.find(request.path); it != canned.end()) {
      answer.status = it->second.status;
      answer.contentType = "text/plain; charset=utf-8";
      for (const auto& [name, value] : it->second.headers) {
        // The content type is passed to libsoup separately from the other headers, so a canned one
        // replaces the default instead of being added to the list.
        if (strcasecmp(name.c_str(), "Content-Type") == 0)
          answer.contentType = value;
        else
          answer.headers.emplace_back(name, value);
      }
      answer.text = it->second.body;
      return answer;
    }
    if (request.path == kConfigDocPath) return configAnswer(request);
    if (request.path.starts_with(kBundlePrefix)) return bundleAnswer(request);
    answer.contentType = "text/plain";
    answer.text = "Not Found";
    return answer;
  }

  Answer configAnswer(const RecordedRequest& request) {
    Answer answer;
    // The method is checked before the document's existence, so a POST gets 405 even when no
    // document is set. bundleAnswer checks in the other order and gives 404 for a missing bundle.
    if (request.method != "GET" && request.method != "HEAD") {
      answer.status = 405;
      return answer;
    }
    if (!config) {
      answer.contentType = "text/plain";
      answer.text = "Not Found";
      return answer;
    }
    // Added before the tag comparison, so a 304 carries the ETag as well.
    if (config->etag) answer.headers.emplace_back("ETag", *config->etag);
    if (config->etag && tagMatches(request.header("If-None-Match"), *config->etag)) {
      answer.status = 304;
      return answer;
    }
    answer.status = 200;
    answer.contentType = "application/json";
    answer.text = config->body;
    return answer;
  }

  Answer bundleAnswer(const RecordedRequest& request) {
    Answer answer;
    // What follows the prefix is the bundle's name, as given to setBundle. The map's transparent
    // comparator allows the lookup without building a string.
    auto it = bundles.find(std::string_view(request.path).substr(kBundlePrefix.size()));
    if (it == bundles.end()) {
      answer.contentType = "text/plain";
      answer.text = "Not Found";
      return answer;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      answer.status = 405;
      return answer;
    }
    answer.status = 200;
    answer.contentType = request.path.ends_with(".minisig") ? "text/plain" : "application/zip";
    // Shares the archive, so replacing or removing the bundle while this answer is being sent does
    // not free its bytes.
    answer.bytes = it->second.archive;
    if (it->second.etag) answer.headers.emplace_back("ETag", *it->second.etag);
    return answer;
  }

  void answer(SoupServerMessage* msg, const char* path) {
    auto request = record(msg, path);
    Answer reply;
    {
      // Deciding and logging happen under one lock, and before anything is sent: a client that has
      // its response will find the request in requests(). The request is moved into the log only
      // after decide has read it.
      std::lock_guard lock(mutex);
      reply = decide(request);
      requests.push_back(std::move(request));
    }
    if (reply.kind == Answer::Kind::Drop) {
      // A kept-alive connection of a client that saw us online: drop it, as a
      // vanished network would.
      GIOStream* stream = soup_server_message_steal_connection(msg);
      // Stealing the connection makes this code its owner, so it must both close and release it.
      if (stream) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
      }
      return;
    }
    auto* headers = soup_server_message_get_response_headers(msg);
    // Replaces rather than appends: of two headers with the same name, the last one is sent.
    for (const auto& [name, value] : reply.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    if (reply.bytes) {
      soup_server_message_set_status(msg, reply.status, nullptr);
      soup_message_headers_set_content_type(headers, reply.contentType.c_str(), nullptr);
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), reply.bytes.get());
    } else if (!reply.text.empty() || !reply.contentType.empty()) {
      soup_server_message_set_status(msg, reply.status, nullptr);
      // The text must be copied, because `reply` is destroyed when this function returns.
      soup_server_message_set_response(msg, reply.contentType.empty() ? nullptr : reply.contentType.c_str(),
                                       SOUP_MEMORY_COPY, reply.text.data(), reply.text.size());
    } else {
      // Answers with neither text nor type, such as 304 and 405, are a bare status.
      soup_server_message_set_status(msg, reply.status, nullptr);
    }
  }
};

DemoServer::DemoServer(const LocalIdentity& identity) : m_impl(std::make_unique<Impl>()) {
  m_impl->certificate = gobject::GRef<GTlsCertificate>::retain(identity.serverCertificate());
}

DemoServer::~DemoServer() { stop(); }

// Returns once the server is listening, or throws what went wrong on the server thread. After a
// failure everything is released again, so start may be called once more.
void DemoServer::start(int port) {
  if (m_impl->thread.joinable()) throw std::logic_error("DemoServer already started");
  m_impl->context = g_main_context_new();
  m_impl->loop = g_main_loop_new(m_impl->context, FALSE);
  std::promise<void> ready;
  auto future = ready.get_future();
  // Capturing `ready` by reference works because start waits on its future below.
  m_impl->thread = std::thread([impl = m_impl.get(), port, &ready] { impl->run(port, &ready); });
  try {
    future.get();
  } catch (...) {
    // Join first: run still drains the context on its way out, even when starting failed.
    m_impl->thread.join();
    g_main_loop_unref(std::exchange(m_impl->loop, nullptr));
    g_main_context_unref(std::exchange(m_impl->context, nullptr));
    throw;
  }
}

// Does nothing when the server is not running. The quit is queued on the server's context, so it
// takes effect even if the thread has not entered its loop yet.
void DemoServer::stop() {
  if (!m_impl->thread.joinable()) return;
  g_main_context_invoke(
      m_impl->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      m_impl->loop);
  m_impl->thread.join();
  g_main_loop_unref(std::exchange(m_impl->loop, nullptr));
  g_main_context_unref(std::exchange(m_impl->context, nullptr));
}

// 0 until the first successful listen; the last port is kept after stop.
int DemoServer::port() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->port;
}

std::string DemoServer::baseUrl() const { return "https://localhost:" + std::to_string(port()); }
std::string DemoServer::configUrl() const { return baseUrl() + std::string(kConfigDocPath); }
std::string DemoServer::bundleUrl(std::string_view name) const {
  return baseUrl() + std::string(kBundlePrefix) + std::string(name);
}

void DemoServer::setConfigDocument(std::string body, std::optional<std::string> etag) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->config = Document{std::move(body), std::move(etag)};
}

void DemoServer::clearConfigDocument() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->config.reset();
}

void DemoServer::setBundle(std::string name, std::vector<std::uint8_t> archive, std::optional<std::string> etag) {
  // Copies the archive before taking the lock, so a large one does not hold up requests.
  SharedBytes bytes(g_bytes_new(archive.data(), archive.size()), BytesUnref{});
  std::lock_guard lock(m_impl->mutex);
  m_impl->bundles[std::move(name)] = Bundle{std::move(bytes), std::move(etag)};
}

void DemoServer::removeBundle(std::string_view name) {
  std::lock_guard lock(m_impl->mutex);
  if (auto it = m_impl->bundles.find(name); it != m_impl->bundles.end()) m_impl->bundles.erase(it);
}

void DemoServer::setResponse(std::string path, CannedResponse response) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->canned[std::move(path)] = std::move(response);
}

void DemoServer::clearResponses() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->canned.clear();
}

// The new value is stored under the lock, which is released before invokeSync because listen takes
// it again. If listening again fails, the exception surfaces here with the new availability
// already stored.
void DemoServer::setAvailability(Availability availability) {
  Availability previous;
  int port;
  {
    std::lock_guard lock(m_impl->mutex);
    previous = std::exchange(m_impl->availability, availability);
    port = m_impl->port;
  }
  // Only a step into or out of Refusing touches the listening socket. Going from Online to
  // Unavailable just changes what decide answers, and a server that is not running only keeps the
  // value.
  if (!m_impl->thread.joinable() || (previous == Availability::Refusing) == (availability == Availability::Refusing))
    return;
  if (availability == Availability::Refusing)
    m_impl->invokeSync([impl = m_impl.get()] { soup_server_disconnect(impl->server); });
  else
    m_impl->invokeSync([impl = m_impl.get(), port] { impl->listen(port); });
}

std::vector<RecordedRequest> DemoServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests;
}

// Compares the exact path; the query is recorded separately and plays no part.
std::vector<RecordedRequest> DemoServer::requestsTo(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  std::lock_guard lock(m_impl->mutex);
  for (const auto& request : m_impl->requests)
    if (request.path == path) matching.push_back(request);
  return matching;
}

void DemoServer::clearRequests() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->requests.clear();
}

}  // namespace lumbra::demo
