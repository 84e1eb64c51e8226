/*
 * Turns the options into a running pool of HttpsWorker threads and takes it down again. The
 * constructor replaces zero options with working values; start() builds the ServingShared that the
 * workers read, makes each worker listen, then runs their threads; stop() joins them and drops
 * that state. One mutex guards the port, the shared state and the worker list, and a nonzero
 * m_port marks a started server.
 */
#include "app/server/https_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>

#include "app/server/https_worker.h"
#include "app/server/peer_owner.h"

namespace lumbra {

namespace {

// Each connection may hold its socket and one open file; the rest of the
// process keeps a reserve.
std::size_t connectionsFromDescriptorLimit() {
  constexpr std::size_t kReserve = 256;
  rlimit limit{};
  std::size_t soft = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
    soft = limit.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<std::size_t>(limit.rlim_cur);
  // A soft limit of 1024 gives (1024 - 256) / 2 = 384 connections; at 512 or below the result is
  // 64.
  const std::size_t usable = soft > 2 * kReserve ? (soft - kReserve) / 2 : 64;
  return std::clamp<std::size_t>(usable, 64, 32768);
}

}  // namespace

HttpsServer::HttpsServer(TlsIdentityPem identity, std::shared_ptr<HttpHandler> handler, Options options)
    : m_identity(std::move(identity)), m_handler(std::move(handler)), m_options(std::move(options)) {
  if (!m_handler) throw std::invalid_argument("HttpsServer needs a handler");
  if (m_options.threads == 0) m_options.threads = kDefaultThreads;
  if (m_options.maxConnections == 0) m_options.maxConnections = connectionsFromDescriptorLimit();
  m_options.chunkSize = std::max<std::size_t>(m_options.chunkSize, 1024);
}

HttpsServer::~HttpsServer() { stop(); }

int HttpsServer::start() {
  std::lock_guard lock(m_mutex);
  if (m_port != 0) return m_port;

  // 384 connections over 2 threads are 192 each; the floor of 1 matters when there are more
  // threads than connections.
  const std::size_t perThread = std::max<std::size_t>(1, m_options.maxConnections / m_options.threads);
  auto shared = std::make_unique<ServingShared>(m_identity, m_handler, m_options, perThread);
  PeerOwner::checkAvailable();
  std::vector<std::unique_ptr<HttpsWorker>> workers;
  int port = 0;
  try {
    for (unsigned i = 0; i < m_options.threads; ++i) {
      workers.push_back(std::make_unique<HttpsWorker>(*shared));
      // The first listener takes any free port; the others join it there.
      port = workers.back()->listen(port);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Cannot listen on 127.0.0.1: ") + e.what());
  }
  // No thread runs until every listener is bound, so a failed bind only destroys workers that
  // never started.
  for (auto& worker : workers) worker->start();
  m_shared = std::move(shared);
  m_workers = std::move(workers);
  m_port = port;
  return port;
}

void HttpsServer::stop() {
  std::lock_guard lock(m_mutex);
  for (auto& worker : m_workers) worker->stop();
  // The workers hold a reference to *m_shared, so they must be gone before it is reset.
  m_workers.clear();
  m_shared.reset();
  m_port = 0;
}

std::optional<int> HttpsServer::port() const {
  std::lock_guard lock(m_mutex);
  if (m_port == 0) return std::nullopt;
  return m_port;
}

std::size_t HttpsServer::connectionCount() const {
  std::lock_guard lock(m_mutex);
  std::size_t n = 0;
  for (const auto& worker : m_workers) n += worker->connectionCount();
  return n;
}

unsigned HttpsServer::threadCount() const { return m_options.threads; }

}  // namespace lumbra
