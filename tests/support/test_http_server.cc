/*
 * A libsoup server runs on a thread of its own and answers from a table of handlers looked up by
 * exact path. The constructor waits on a promise until the port is known, or rethrows the reason
 * why the server could not start. Each request is recorded before its handler runs on the server
 * thread, so a slow handler holds up the other requests. m_mutex guards the table and the record,
 * which test threads also use. The destructor posts a quit and joins the thread, which frees the
 * GLib objects it created.
 */
#include "support/test_http_server.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <future>
#include <stdexcept>

#include "support/test_identity.h"

namespace lumbra::test {

namespace {

// g_ascii_tolower ignores the locale, so header names compare the same under any language setting.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::string readFile(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) throw std::runtime_error("Cannot read " + path);
  std::string out(data, size);
  g_free(data);
  return out;
}

// Pieces small enough that a chunked answer really comes in several chunks.
constexpr std::size_t kChunkPiece = 4096;

void applyResponse(SoupServerMessage* msg, const TestResponse& response) {
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Appending keeps repeated names, so a response can carry the same header several times.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (response.framing == TestResponse::Framing::Chunked) {
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    // A body of 10000 bytes goes out as 4096, 4096 and 1808. An empty body adds no piece at all.
    for (std::size_t at = 0; at < response.body.size(); at += kChunkPiece) {
      const std::size_t n = std::min(kChunkPiece, response.body.size() - at);
      soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data() + at, n);
    }
  } else {
    soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), response.body.size());
  }
  // Without the completing call the final chunk is not sent, and the client keeps waiting for more
  // after the body. With other framing the flag has no effect.
  const bool stalls = response.stallAfterBody && response.framing == TestResponse::Framing::Chunked;
  if (!stalls) soup_message_body_complete(body);
}

// Carries a paused request to its timer. It owns one reference to `msg`, taken when the timer is
// set up and dropped when the source is destroyed.
struct DelayedAnswer {
  SoupServerMessage* msg;
  TestResponse response;
};

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  // Only the wanted name is lowered here, as onRequest stores the names in lower case already. The
  // first match wins.
  const std::string wanted = asciiLower(name);
  for (const auto& [n, v] : headers)
    if (n == wanted) return v;
  return std::nullopt;
}

TestResponse TestResponse::text(std::string body, int status) {
  TestResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

TestResponse TestResponse::redirect(std::string location, int status) {
  TestResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

TlsIdentity TlsIdentity::local() {
  const auto& identity = lumbra::testing::testIdentity();
  return {identity.certificatePem(), identity.privateKeyPem()};
}

TlsIdentity TlsIdentity::foreign() {
  // Made on the first call and shared by later ones in this process. If the making throws, the
  // next call tries again.
  static const TlsIdentity identity = [] {
    gchar* dir = g_dir_make_tmp("foreign-tls-XXXXXX", nullptr);
    if (!dir) throw std::runtime_error("Cannot make a temporary directory");
    const std::string cert = std::string(dir) + "/cert.pem";
    const std::string key = std::string(dir) + "/key.pem";
    // The self-signed certificate names both hosts that the server's URLs use, so a client finds
    // no name mismatch, only an issuer it does not know. "-nodes" leaves the key unencrypted, so
    // it can be loaded without a passphrase.
    const gchar* argv[] = {"openssl",
                           "req",
                           "-x509",
                           "-newkey",
                           "ec",
                           "-pkeyopt",
                           "ec_paramgen_curve:prime256v1",
                           "-nodes",
                           "-days",
                           "2",
                           "-subj",
                           "/CN=localhost",
                           "-addext",
                           "subjectAltName=DNS:localhost,IP:127.0.0.1",
                           "-keyout",
                           key.c_str(),
                           "-out",
                           cert.c_str(),
                           nullptr};
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(
        nullptr, const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &status, &error);
    g_clear_error(&error);
    // The wait status means something only if the program ran, hence this order of tests.
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error("openssl req failed");
    TlsIdentity made{readFile(cert), readFile(key)};
    // Both texts are in memory by now. The files must go first, since g_rmdir removes only an
    // empty directory.
    g_remove(cert.c_str());
    g_remove(key.c_str());
    g_rmdir(dir);
    g_free(dir);
    return made;
  }();
  return identity;
}

// What the server thread owns; the owning thread only posts a quit to it.
struct TestHttpServer::Loop {
  // Both pointers are set by the server thread before it reports the port, so they are valid once
  // the constructor has returned. The same thread releases them at its end.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* server = static_cast<TestHttpServer*>(data);
    TestRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path;
    // A URL without a query gives null here, which must not be assigned to a std::string.
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg))) request.query = query;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer headers) {
          static_cast<TestHeaders*>(headers)->emplace_back(asciiLower(name), value);
        },
        &request.headers);
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    request.body.assign(bytes ? bytes : "", size);
    g_bytes_unref(body);
    if (GSocketAddress* remote = soup_server_message_get_remote_address(msg); G_IS_INET_SOCKET_ADDRESS(remote))
      request.clientPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));

    TestHandler handler;
    {
      // The handler is copied under the lock and called after it is released. It may therefore
      // call handle() or requests() itself, and replacing it meanwhile does not disturb this call.
      std::lock_guard lock(server->m_mutex);
      server->m_requests.push_back(request);
      if (auto it = server->m_handlers.find(request.path); it != server->m_handlers.end()) handler = it->second;
    }
    TestResponse response;
    try {
      response = handler ? handler(request) : TestResponse::text("Not found", 404);
    } catch (const std::exception& e) {
      // An exception must not leave through libsoup's C code, so its text becomes a 500 answer
      // that the test can see.
      response = TestResponse::text(e.what(), 500);
    }
    if (response.neverAnswer) {
      // The paused message is not resumed, so the client waits until it gives up or the server
      // shuts down. This takes precedence over a delay.
      soup_server_message_pause(msg);
      return;
    }
    if (response.delay.count() > 0) {
      soup_server_message_pause(msg);
      // `response` is moved from here on, so the delay is read from `later`. A timer instead of a
      // sleep leaves the thread free for other requests.
      auto* later = new DelayedAnswer{msg, std::move(response)};
      // The client may hang up before the timer fires; the reference keeps the message valid until
      // then.
      g_object_ref(msg);
      GSource* source = g_timeout_source_new(static_cast<guint>(later->response.delay.count()));
      g_source_set_callback(
          source,
          [](gpointer p) -> gboolean {
            auto* answer = static_cast<DelayedAnswer*>(p);
            applyResponse(answer->msg, answer->response);
            soup_server_message_unpause(answer->msg);
            return G_SOURCE_REMOVE;
          },
          later,
          [](gpointer p) {
            // Runs after the answer was given, and also if the source is destroyed before it
            // fires, so the message and the struct are released either way.
            auto* answer = static_cast<DelayedAnswer*>(p);
            g_object_unref(answer->msg);
            delete answer;
          });
      // This is the server thread's own context. A null context would mean the global default one,
      // which this thread does not run.
      g_source_attach(source, g_main_context_get_thread_default());
      g_source_unref(source);
      return;
    }
    applyResponse(msg, response);
  }
};

TestHttpServer::TestHttpServer() : TestHttpServer(Transport::Https) {}

TestHttpServer::TestHttpServer(Transport transport, std::optional<TlsIdentity> identity)
    : m_transport(transport), m_loop(std::make_unique<Loop>()) {
  // Plain HTTP without an identity leaves it empty, and the certificate step in the thread is then
  // skipped.
  if (transport == Transport::Https && !identity) identity = TlsIdentity::local();
  std::promise<int> ready;
  auto started = ready.get_future();
  m_thread = std::thread([this, identity, ready = std::move(ready)]() mutable {
    GMainContext* context = g_main_context_new();
    // Must come before the server is created, so that its sources attach to this context. It also
    // makes this thread the context's owner, so the destructor's quit is queued here and not run
    // in the caller.
    g_main_context_push_thread_default(context);
    m_loop->context = context;
    m_loop->loop = g_main_loop_new(context, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    GError* error = nullptr;
    bool listening = true;
    if (identity) {
      const std::string pem = identity->certificatePem + "\n" + identity->privateKeyPem;
      GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
      if (certificate) {
        soup_server_set_tls_certificate(server, certificate);
        g_object_unref(certificate);
      } else {
        listening = false;
      }
    }
    // A null path catches every request, so one for an unknown path is recorded too before it gets
    // its 404.
    soup_server_add_handler(server, nullptr, &Loop::onRequest, this, nullptr);
    const auto options = static_cast<SoupServerListenOptions>(
        SOUP_SERVER_LISTEN_IPV4_ONLY | (m_transport == Transport::Https ? SOUP_SERVER_LISTEN_HTTPS : 0));
    if (listening) listening = soup_server_listen_local(server, 0, options, &error);
    if (!listening) {
      ready.set_exception(std::make_exception_ptr(
          std::runtime_error(std::string("Test server cannot start: ") + (error ? error->message : "?"))));
      g_clear_error(&error);
    } else {
      GSList* uris = soup_server_get_uris(server);
      // The socket is listening already, so a client that connects before the loop runs waits in
      // the queue and is not refused.
      ready.set_value(uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0);
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      g_main_loop_run(m_loop->loop);
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    // Lets work still pending from the disconnect finish before the context is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(m_loop->loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  try {
    m_port = started.get();
  } catch (...) {
    // The destructor does not run for a constructor that throws, and destroying a thread that is
    // not joined would end the process.
    m_thread.join();
    throw;
  }
}

TestHttpServer::~TestHttpServer() {
  // Held until the thread has ended: the quit can run, and the thread free
  // its context, before g_main_context_invoke has let go of the idle source
  // it attached, which then locks the context once more. Without this
  // reference that lock was on freed memory, and the test hung in it now
  // and then.
  GMainContext* context = g_main_context_ref(m_loop->context);
  g_main_context_invoke(
      context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      m_loop->loop);
  // The thread uses m_loop, the handlers and the mutex, so it has to end before the members are
  // destroyed.
  m_thread.join();
  g_main_context_unref(context);
}

void TestHttpServer::handle(std::string path, TestHandler handler) {
  std::lock_guard lock(m_mutex);
  // Replaces an earlier handler for the same path and may be called while the server runs.
  m_handlers[std::move(path)] = std::move(handler);
}

std::string TestHttpServer::addRedirectChain(std::string path, int hops, std::string target) {
  // "left=N" asks for N more hops through the chain before the target.
  handle(path, [path, target](const TestRequest& r) {
    const int left = r.query.rfind("left=", 0) == 0 ? std::stoi(r.query.substr(5)) : 0;
    // With hops = 3 the returned URL has left=2. The answers lead to left=1, left=0 and then the
    // target, which makes three redirects. A request without "left=" goes straight to the target.
    return TestResponse::redirect(left > 0 ? path + "?left=" + std::to_string(left - 1) : target);
  });
  return url(path + "?left=" + std::to_string(hops - 1));
}

std::string TestHttpServer::url(std::string_view pathAndQuery) const {
  return std::string(m_transport == Transport::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
         std::string(pathAndQuery);
}

// The same server under another host name, which a client treats as a different host from the one
// in url().
std::string TestHttpServer::localhostUrl(std::string_view pathAndQuery) const {
  return std::string(m_transport == Transport::Https ? "https" : "http") + "://localhost:" + std::to_string(m_port) +
         std::string(pathAndQuery);
}

std::vector<TestRequest> TestHttpServer::requests() const {
  // Returns a copy made under the lock, as the server thread may be adding a request at the same
  // moment.
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::size_t TestHttpServer::requestCount() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

}  // namespace lumbra::test
