#include "app/server/connection_acceptor.h"

#include <future>

#include "app/server/server_thread.h"

namespace lumbra {

namespace {

// Connections taken per wake-up before other work on the thread gets a turn.
constexpr int kAcceptBurst = 64;
// How long accepting pauses after a failed accept (such as no descriptors
// left). Real time on purpose: this paces the socket, not application logic.
constexpr guint kPauseMs = 50;

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(gobject::GRef<GSocket> listener, std::vector<ServerThread*> threads,
                                       ServerLog log)
    : m_listener(std::move(listener)),
      m_threads(std::move(threads)),
      m_log(std::move(log)),
      m_context(m_threads.front()->context()) {
  g_socket_set_blocking(m_listener.get(), FALSE);
  std::promise<void> armed;
  postToContext(m_context, [this, &armed] {
    watch();
    armed.set_value();
  });
  armed.get_future().wait();
}

ConnectionAcceptor::~ConnectionAcceptor() {
  std::promise<void> stopped;
  postToContext(m_context, [this, &stopped] {
    if (m_source) {
      g_source_destroy(m_source);
      g_source_unref(m_source);
      m_source = nullptr;
    }
    stopped.set_value();
  });
  stopped.get_future().wait();
}

void ConnectionAcceptor::watch() {
  m_source = g_socket_create_source(m_listener.get(), G_IO_IN, nullptr);
  g_source_set_callback(m_source, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
                          static_cast<ConnectionAcceptor*>(self)->acceptPending();
                          return G_SOURCE_CONTINUE;
                        }),
                        this, nullptr);
  g_source_attach(m_source, m_context);
}

void ConnectionAcceptor::acceptPending() {
  for (int i = 0; i < kAcceptBurst; ++i) {
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(m_listener.get(), nullptr, &error);
    if (!socket) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) pauseAfterFailure(error->message);
      g_error_free(error);
      return;
    }
    m_failureReported = false;
    leastLoaded()->adopt(gobject::GRef<GSocket>::adopt(socket));
  }
}

void ConnectionAcceptor::pauseAfterFailure(const char* reason) {
  if (!m_failureReported) m_log.warn(std::string("Accept failed, pausing: ") + reason);
  m_failureReported = true;
  for (ServerThread* thread : m_threads) thread->shedIdleConnection();
  // The pending connection stays in the backlog; a readable watch would
  // fire again at once, so wait a little before looking again.
  g_source_destroy(m_source);
  g_source_unref(m_source);
  m_source = g_timeout_source_new(kPauseMs);
  g_source_set_callback(
      m_source,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<ConnectionAcceptor*>(data);
        g_source_unref(self->m_source);  // the timer removes itself
        self->watch();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(m_source, m_context);
}

// Counts lag behind while adoptions are still queued, so ties rotate: a
// burst of new connections spreads evenly instead of landing on one thread.
ServerThread* ConnectionAcceptor::leastLoaded() {
  const std::size_t n = m_threads.size();
  m_rotation = (m_rotation + 1) % n;
  ServerThread* best = m_threads[m_rotation];
  for (std::size_t i = 1; i < n; ++i) {
    ServerThread* thread = m_threads[(m_rotation + i) % n];
    if (thread->connectionCount() < best->connectionCount()) best = thread;
  }
  return best;
}

}  // namespace lumbra
