#include "app/server/server_thread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/server/request_router.h"

namespace lumbra {

using gobject::GRef;

namespace {

std::string takeMessage(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void setCork(GSocket* socket, bool on) { g_socket_set_option(socket, IPPROTO_TCP, TCP_CORK, on ? 1 : 0, nullptr); }

// Set on a serving thread while it hands a connection to libsoup.
thread_local ServerThread* t_currentThread = nullptr;

// Marks a message whose request the handler counted as in flight.
GQuark countedQuark() {
  static const GQuark quark = g_quark_from_static_string("lumbra-request-counted");
  return quark;
}

}  // namespace

namespace {

// A function on its way to another thread's context. GLib's queueing of the
// source orders the hand-over already; `published` makes that order one the
// C++ memory model (and ThreadSanitizer) can see.
struct PostedCall {
  explicit PostedCall(std::function<void()> f) : fn(std::move(f)) { published.store(true, std::memory_order_release); }
  std::function<void()> fn;
  std::atomic<bool> published{false};
};

}  // namespace

void postToContext(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<PostedCall*>(data);
        call->published.load(std::memory_order_acquire);
        call->fn();
        return G_SOURCE_REMOVE;
      },
      new PostedCall(std::move(fn)), [](gpointer data) { delete static_cast<PostedCall*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

ServerThread::ServerThread(Settings settings) : m_settings(settings) {
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  m_thread = std::thread([this, &ready] {
    g_main_context_push_thread_default(m_context);
    try {
      installSoupConnectionHook();
      // Paths reach the router as received (still percent-encoded): it
      // decodes a route's rest exactly once.
      m_server = GRef<SoupServer>::adopt(soup_server_new("raw-paths", TRUE, nullptr));
      soup_server_add_handler(m_server.get(), nullptr, onRequest, this, nullptr);
      g_signal_connect(m_server.get(), "request-finished", G_CALLBACK(onRequestEnded), this);
      g_signal_connect(m_server.get(), "request-aborted", G_CALLBACK(onRequestEnded), this);
      // libsoup keeps a connection open between requests only while the
      // server has a listener of its own. Connections come in through
      // accept_iostream here, so the server gets a listener on one end of a
      // socket pair, which never has anything to accept.
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("Cannot create the keep-alive anchor");
      GError* error = nullptr;
      for (int i = 0; i < 2; ++i) {
        m_anchor[i] = GRef<GSocket>::adopt(g_socket_new_from_fd(pair[i], &error));
        if (!m_anchor[i]) throw std::runtime_error(takeMessage(error));
      }
      if (!soup_server_listen_socket(m_server.get(), m_anchor[0].get(), SoupServerListenOptions(0), &error))
        throw std::runtime_error(takeMessage(error));
      // Real time on purpose: this is socket housekeeping on a serving
      // thread, which the application's (loop-thread) clock does not drive.
      m_sweep = g_timeout_source_new_seconds(1);
      g_source_set_callback(
          m_sweep,
          +[](gpointer self) -> gboolean {
            static_cast<ServerThread*>(self)->sweepIdleConnections();
            return G_SOURCE_CONTINUE;
          },
          this, nullptr);
      g_source_attach(m_sweep, m_context);
      ready.set_value();
    } catch (...) {
      m_server.reset();
      g_main_context_pop_thread_default(m_context);
      ready.set_exception(std::current_exception());
      return;
    }
    g_main_loop_run(m_loop);
    closeAll();
    g_main_context_pop_thread_default(m_context);
  });
  try {
    started.get();
  } catch (...) {
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    throw;
  }
}

ServerThread::~ServerThread() {
  GMainLoop* loop = m_loop;
  postToContext(m_context, [loop] { g_main_loop_quit(loop); });
  m_thread.join();
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void ServerThread::adopt(GRef<GSocket> socket) {
  postToContext(m_context, [this, socket = std::move(socket)]() mutable { adoptHere(std::move(socket)); });
}

void ServerThread::shedIdleConnection() {
  postToContext(m_context, [this] { closeLeastRecentlyUsedIdle(); });
}

std::size_t ServerThread::openConnections() const {
  std::size_t open = 0;
  for (const auto& [remote, c] : m_connections) open += c.closing ? 0 : 1;
  return open;
}

void ServerThread::adoptHere(GRef<GSocket> socket) {
  if (openConnections() >= m_settings.maxConnections) closeLeastRecentlyUsedIdle();
  g_socket_set_option(socket.get(), IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  GError* error = nullptr;
  auto remote = GRef<GSocketAddress>::adopt(g_socket_get_remote_address(socket.get(), &error));
  if (!remote) return (void)takeMessage(error);  // already gone again

  Connection& c = m_connections[remote.get()];
  c.id = m_nextId++;
  c.socket = socket.get();
  c.remote = remote;
  c.lastActive = Clock::now();
  c.owner = this;
  c.waiting = std::move(socket);
  m_connectionCount.store(m_connections.size(), std::memory_order_relaxed);

  c.helloDeadline = g_timeout_source_new_seconds(static_cast<guint>(m_settings.idleTimeout.count()));
  g_source_set_callback(
      c.helloDeadline,
      +[](gpointer data) -> gboolean {
        auto* conn = static_cast<Connection*>(data);
        conn->owner->dropWaiting(*conn);
        return G_SOURCE_REMOVE;
      },
      &c, nullptr);
  g_source_attach(c.helloDeadline, m_context);
  watchForHello(c);
}

// glib-networking runs every TLS handshake on a shared worker thread that
// blocks until the client has spoken, so a client that connects and stays
// silent would tie up a worker (and, in numbers, starve every other
// handshake in the process). A connection therefore reaches TLS only once
// its first record has fully arrived; until then it costs a watch on this
// thread and nothing else.
void ServerThread::watchForHello(Connection& c) {
  c.helloWatch = g_socket_create_source(c.socket, G_IO_IN, nullptr);
  g_source_set_callback(c.helloWatch, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                          auto* conn = static_cast<Connection*>(data);
                          conn->owner->onHelloReadable(*conn);
                          return G_SOURCE_REMOVE;
                        }),
                        &c, nullptr);
  g_source_attach(c.helloWatch, m_context);
}

// Part of the record is there: the socket stays readable, so poll again a
// little later instead of spinning on it.
void ServerThread::retryHelloLater(Connection& c) {
  c.helloWatch = g_timeout_source_new(20);
  g_source_set_callback(
      c.helloWatch,
      +[](gpointer data) -> gboolean {
        auto* conn = static_cast<Connection*>(data);
        g_source_unref(std::exchange(conn->helloWatch, nullptr));
        conn->owner->watchForHello(*conn);
        return G_SOURCE_REMOVE;
      },
      &c, nullptr);
  g_source_attach(c.helloWatch, m_context);
}

void ServerThread::onHelloReadable(Connection& c) {
  g_source_unref(std::exchange(c.helloWatch, nullptr));  // it removes itself
  const int fd = g_socket_get_fd(c.socket);
  unsigned char header[5];
  const ssize_t n = ::recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return dropWaiting(c);
  if (n < 0) return watchForHello(c);
  // Not a TLS handshake record: TLS turns it away at once, without waiting.
  if (header[0] != 0x16) return handOver(c);
  if (n < static_cast<ssize_t>(sizeof header)) return retryHelloLater(c);
  const std::size_t recordSize = sizeof header + ((std::size_t(header[3]) << 8) | header[4]);
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) return dropWaiting(c);
  if (static_cast<std::size_t>(available) < recordSize) return retryHelloLater(c);
  handOver(c);
}

void ServerThread::dropWaiting(Connection& c) {
  for (GSource** source : {&c.helloWatch, &c.helloDeadline}) {
    if (!*source) continue;
    g_source_destroy(*source);
    g_source_unref(std::exchange(*source, nullptr));
  }
  if (c.waiting) g_socket_close(c.waiting.get(), nullptr);
  m_connections.erase(c.remote.get());
  m_connectionCount.store(m_connections.size(), std::memory_order_relaxed);
}

void ServerThread::handOver(Connection& c) {
  g_source_destroy(c.helloDeadline);
  g_source_unref(std::exchange(c.helloDeadline, nullptr));
  GRef<GSocket> socket = std::move(c.waiting);

  // From here the socket's own timeout covers every wait on it (the rest of
  // the handshake, the next request, a client that stops reading), which
  // libsoup has no setting for.
  g_socket_set_timeout(socket.get(), static_cast<guint>(m_settings.idleTimeout.count()));
  GError* error = nullptr;
  auto local = GRef<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), &error));
  auto plain = GRef<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket.get()));
  auto tls = local ? GRef<GIOStream>::adopt(
                         g_tls_server_connection_new(G_IO_STREAM(plain.get()), m_settings.certificate, &error))
                   : GRef<GIOStream>();
  if (!tls) {
    m_settings.router->log().warn("TLS setup failed: " + takeMessage(error));
    g_socket_close(socket.get(), nullptr);
    m_connections.erase(c.remote.get());
    m_connectionCount.store(m_connections.size(), std::memory_order_relaxed);
    return;
  }
  g_object_set(tls.get(), "require-close-notify", FALSE, nullptr);
  const gchar* protocols[] = {"http/1.1", "http/1.0", nullptr};
  g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(tls.get()), protocols);

  // The connection is libsoup's now; its record goes when the socket does.
  g_object_weak_ref(G_OBJECT(socket.get()), onSocketGone, &c);
  bool accepted = false;
  {
    const ConnectionHooks hooks;
    t_currentThread = this;
    accepted = soup_server_accept_iostream(m_server.get(), tls.get(), local.get(), c.remote.get(), &error);
    t_currentThread = nullptr;
  }
  if (!accepted) {
    m_settings.router->log().warn("Connection not accepted: " + takeMessage(error));
    return;
  }
}

// libsoup 3.2 never lets go of a kept-alive connection whose client leaves
// (or times out) between two requests: the socket stays open in CLOSE_WAIT
// and the connection object lives on, one descriptor lost per client that
// hangs up. A sweep once a second looks at the connections with no request
// in flight and takes down those that have ended or idled too long. (A watch
// per connection would notice sooner but costs a wake-up per request.)
void ServerThread::sweepIdleConnections() {
  const auto now = Clock::now();
  std::vector<std::pair<GSocketAddress*, std::uint64_t>> ended;
  for (auto& [remote, c] : m_connections) {
    if (c.waiting || c.closing || c.requestsInFlight > 0) continue;
    char byte;
    const ssize_t n = ::recv(g_socket_get_fd(c.socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool quiet = n < 0 && (errno == EAGAIN || errno == EINTR);
    // Pending bytes are the next request (or the client's TLS farewell),
    // which libsoup reads by itself.
    if (n > 0 || (quiet && now - c.lastActive < m_settings.idleTimeout)) continue;
    ended.emplace_back(remote, c.id);
  }
  for (const auto& [remote, id] : ended) releaseStuck(remote, id);
}

void ServerThread::releaseStuck(GSocketAddress* remote, std::uint64_t id) {
  Connection* c = find(remote, id);
  if (!c || c->closing) return;
  c->closing = true;
  // First libsoup has to see the end itself (this is what leaves its
  // connection stuck); only after it has run out of work for it is the
  // connection taken down, so none of its callbacks is still pending.
  g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
  struct Pending {
    ServerThread* self;
    GSocketAddress* remote;
    std::uint64_t id;
  };
  GSource* settle = g_timeout_source_new(50);
  g_source_set_callback(
      settle,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        GSource* quiet = g_idle_source_new();
        g_source_set_priority(quiet, G_PRIORITY_LOW);
        g_source_set_callback(
            quiet,
            +[](gpointer queued) -> gboolean {
              auto* p = static_cast<Pending*>(queued);
              p->self->disconnectSoupConnection(p->remote, p->id);
              return G_SOURCE_REMOVE;
            },
            new Pending(*pending), [](gpointer queued) { delete static_cast<Pending*>(queued); });
        g_source_attach(quiet, pending->self->m_context);
        g_source_unref(quiet);
        return G_SOURCE_REMOVE;
      },
      new Pending{this, remote, id}, [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(settle, m_context);
  g_source_unref(settle);
}

// What libsoup's own disconnect announces: the server drops the connection
// from its clients and the pending message lets go of it, which frees it and
// closes its stream.
void ServerThread::disconnectSoupConnection(GSocketAddress* remote, std::uint64_t id) {
  Connection* c = find(remote, id);
  if (!c || !c->soupConnection || c->soupDisconnected) return;
  GObject* soupConnection = c->soupConnection;
  detachSoupConnection(*c);
  g_signal_emit_by_name(soupConnection, "disconnected");
}

void ServerThread::detachSoupConnection(Connection& c) {
  if (!c.soupConnection) return;
  if (c.soupDisconnectedHandler) g_signal_handler_disconnect(c.soupConnection, c.soupDisconnectedHandler);
  g_object_remove_weak_pointer(c.soupConnection, reinterpret_cast<gpointer*>(&c.soupConnection));
  c.soupConnection = nullptr;
  c.soupDisconnectedHandler = 0;
}

// Called (through an emission hook) while libsoup sets up a connection on
// this thread; matched to our record by the remote address handed over.
void ServerThread::noteSoupConnection(GObject* soupConnection) {
  GSocketAddress* remote = nullptr;
  g_object_get(soupConnection, "remote-address", &remote, nullptr);
  if (!remote) return;
  auto it = m_connections.find(remote);
  g_object_unref(remote);
  if (it == m_connections.end() || it->second.soupConnection) return;
  Connection& c = it->second;
  c.soupConnection = soupConnection;
  g_object_add_weak_pointer(soupConnection, reinterpret_cast<gpointer*>(&c.soupConnection));
  c.soupDisconnectedHandler = g_signal_connect(
      soupConnection, "disconnected",
      G_CALLBACK(+[](GObject*, gpointer data) { static_cast<Connection*>(data)->soupDisconnected = true; }), &c);
}

namespace {

// SoupServerConnection's "connected" and "request-started" signals, found once.
std::vector<guint> g_soupConnectionSignals;

}  // namespace

void ServerThread::installSoupConnectionHook() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libsoup registers its (private) connection type only when it first
    // makes one; a throwaway server and socket pair bring that about.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    {
      auto server = GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
      auto socket = GRef<GSocket>::adopt(g_socket_new_from_fd(pair[0], nullptr));
      if (socket) {
        auto stream = GRef<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket.get()));
        auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
        soup_server_accept_iostream(server.get(), G_IO_STREAM(stream.get()), address.get(), address.get(), nullptr);
        soup_server_disconnect(server.get());
      } else {
        ::close(pair[0]);
      }
    }
    ::close(pair[1]);
    const GType type = g_type_from_name("SoupServerConnection");
    if (!type) return;
    for (const char* name : {"connected", "request-started"})
      if (const guint signal = g_signal_lookup(name, type)) g_soupConnectionSignals.push_back(signal);
  });
}

// The hooks exist only while a connection is being handed to libsoup: a
// signal with an emission hook costs every emission (one per request) two
// more turns of GObject's process-wide signal lock, which all serving
// threads contend for.
ServerThread::ConnectionHooks::ConnectionHooks() {
  for (const guint signal : g_soupConnectionSignals) {
    const gulong id = g_signal_add_emission_hook(
        signal, 0,
        +[](GSignalInvocationHint*, guint count, const GValue* params, gpointer) -> gboolean {
          if (t_currentThread && count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]))
            t_currentThread->noteSoupConnection(G_OBJECT(g_value_get_object(&params[0])));
          return TRUE;
        },
        nullptr, nullptr);
    m_hooks.emplace_back(signal, id);
  }
}

ServerThread::ConnectionHooks::~ConnectionHooks() {
  for (const auto& [signal, id] : m_hooks) g_signal_remove_emission_hook(signal, id);
}

bool ServerThread::closeLeastRecentlyUsedIdle() {
  Connection* oldest = nullptr;
  for (auto& [remote, c] : m_connections)
    if (!c.closing && c.requestsInFlight == 0 && (!oldest || c.lastActive < oldest->lastActive)) oldest = &c;
  if (!oldest) return false;
  if (oldest->waiting) {
    dropWaiting(*oldest);
    return true;
  }
  releaseStuck(oldest->remote.get(), oldest->id);
  return true;
}

void ServerThread::closeAll() {
  if (m_sweep) {
    g_source_destroy(m_sweep);
    g_source_unref(std::exchange(m_sweep, nullptr));
  }
  std::vector<Connection*> waiting;
  for (auto& [remote, c] : m_connections) {
    if (c.waiting)
      waiting.push_back(&c);
    else
      g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
  }
  for (Connection* c : waiting) dropWaiting(*c);
  // Let libsoup notice and let go, then take the server down.
  for (int i = 0; i < 100 && !m_connections.empty(); ++i) g_main_context_iteration(m_context, FALSE);
  // This also ends the connections libsoup would otherwise keep (see
  // sweepIdleConnections): they are still among its clients.
  if (m_server) soup_server_disconnect(m_server.get());
  while (g_main_context_iteration(m_context, FALSE)) {
  }
  for (auto& [remote, c] : m_connections) {
    detachSoupConnection(c);
    g_object_weak_unref(G_OBJECT(c.socket), onSocketGone, &c);
  }
  m_connections.clear();
  m_server.reset();
  while (g_main_context_iteration(m_context, FALSE)) {
  }
}

void ServerThread::onSocketGone(gpointer data, GObject*) {
  auto* c = static_cast<Connection*>(data);
  ServerThread* self = c->owner;
  self->detachSoupConnection(*c);
  self->m_connections.erase(c->remote.get());
  self->m_connectionCount.store(self->m_connections.size(), std::memory_order_relaxed);
}

ServerThread::Connection* ServerThread::find(GSocketAddress* remote, std::uint64_t id) {
  auto it = m_connections.find(remote);
  return it != m_connections.end() && it->second.id == id ? &it->second : nullptr;
}

// Per server rather than per message: connecting a handler to every
// message would take GObject's process-wide signal lock twice more per
// request, on every serving thread.
void ServerThread::onRequestEnded(SoupServer*, SoupServerMessage* msg, gpointer data) {
  if (!g_object_get_qdata(G_OBJECT(msg), countedQuark())) return;
  auto* self = static_cast<ServerThread*>(data);
  auto it = self->m_connections.find(soup_server_message_get_remote_address(msg));
  if (it == self->m_connections.end()) return;
  Connection& c = it->second;
  --c.requestsInFlight;
  c.lastActive = Clock::now();
  if (c.requestsInFlight == 0) setCork(c.socket, false);
}

void ServerThread::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  auto* self = static_cast<ServerThread*>(data);
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  std::uint64_t id = 0;
  if (auto it = self->m_connections.find(remote); it != self->m_connections.end()) {
    Connection& c = it->second;
    id = c.id;
    ++c.requestsInFlight;
    c.lastActive = Clock::now();
    // The status line, the headers and the first body bytes go out as
    // separate TLS writes; corked, they leave in full segments, and the
    // client is woken once per response instead of once per write.
    setCork(c.socket, true);
    g_object_set_qdata(G_OBJECT(msg), countedQuark(), GUINT_TO_POINTER(1));
  }
  self->m_settings.router->handle(msg, path, query, [self, remote, id] {
    if (Connection* c = self->find(remote, id)) g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
  });
}

}  // namespace lumbra
