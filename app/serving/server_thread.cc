#include "app/serving/server_thread.h"

#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

#include "app/serving/request_router.h"

namespace lumbra {

using gobject::GRef;

namespace {

std::string takeMessage(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

void postToContext(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

// What a request's "finished" handler needs to find its connection again.
struct ServerThread::RequestTag {
  ServerThread* self;
  GSocketAddress* remote;
  std::uint64_t id;
};

ServerThread::ServerThread(Settings settings) : m_settings(settings) {
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  m_thread = std::thread([this, &ready] {
    g_main_context_push_thread_default(m_context);
    try {
      m_server = GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
      soup_server_add_handler(m_server.get(), nullptr, onRequest, this, nullptr);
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
  g_source_set_callback(
      c.helloWatch, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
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
  if (!soup_server_accept_iostream(m_server.get(), tls.get(), local.get(), c.remote.get(), &error))
    m_settings.router->log().warn("Connection not accepted: " + takeMessage(error));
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
  // Shutting down (not closing) the socket lets libsoup see the end on its
  // own and release the connection; the descriptor stays valid until then.
  oldest->closing = true;
  g_socket_shutdown(oldest->socket, TRUE, TRUE, nullptr);
  return true;
}

void ServerThread::closeAll() {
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
  if (m_server) soup_server_disconnect(m_server.get());
  while (g_main_context_iteration(m_context, FALSE)) {
  }
  for (auto& [remote, c] : m_connections) g_object_weak_unref(G_OBJECT(c.socket), onSocketGone, &c);
  m_connections.clear();
  m_server.reset();
  while (g_main_context_iteration(m_context, FALSE)) {
  }
}

void ServerThread::onSocketGone(gpointer data, GObject*) {
  auto* c = static_cast<Connection*>(data);
  ServerThread* self = c->owner;
  self->m_connections.erase(c->remote.get());
  self->m_connectionCount.store(self->m_connections.size(), std::memory_order_relaxed);
}

ServerThread::Connection* ServerThread::find(GSocketAddress* remote, std::uint64_t id) {
  auto it = m_connections.find(remote);
  return it != m_connections.end() && it->second.id == id ? &it->second : nullptr;
}

void ServerThread::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                             gpointer data) {
  auto* self = static_cast<ServerThread*>(data);
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  std::uint64_t id = 0;
  if (auto it = self->m_connections.find(remote); it != self->m_connections.end()) {
    Connection& c = it->second;
    id = c.id;
    ++c.requestsInFlight;
    c.lastActive = Clock::now();
    g_signal_connect_data(
        msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer tagData) {
          auto* tag = static_cast<RequestTag*>(tagData);
          if (Connection* found = tag->self->find(tag->remote, tag->id)) {
            --found->requestsInFlight;
            found->lastActive = Clock::now();
          }
        }),
        new RequestTag{self, remote, id}, [](gpointer tagData, GClosure*) { delete static_cast<RequestTag*>(tagData); },
        GConnectFlags(0));
  }
  self->m_settings.router->handle(msg, path, query, [self, remote, id] {
    if (Connection* c = self->find(remote, id)) g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
  });
}

}  // namespace lumbra
