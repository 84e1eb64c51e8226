#include "app/server/file_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/platform/net/local_identity.h"
#include "app/server/connection_acceptor.h"
#include "app/server/request_router.h"
#include "app/server/server_thread.h"

namespace lumbra {

using gobject::GRef;

namespace {

constexpr std::string_view kBaseUrlPrefix = "https://localhost:";

std::runtime_error takeError(GError* error) {
  std::runtime_error e(error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return e;
}

unsigned defaultThreadCount() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1u, 4u);
}

// Each connection may hold a socket and an open file; many idle clients must
// not use up the descriptors the rest of the process needs. The soft limit
// is raised to the hard one first, as servers on Linux are expected to.
std::size_t connectionLimitFromDescriptors() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 512;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const auto available = static_cast<std::size_t>(limit.rlim_cur);
  return std::clamp<std::size_t>(available > 256 ? (available - 256) / 2 : 32, 32, 16384);
}

// 127.0.0.1 with a port the system picks.
GRef<GSocket> bindLoopback(int& port) {
  GError* error = nullptr;
  auto socket =
      GRef<GSocket>::adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  if (!socket) throw takeError(error);
  auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
  if (!g_socket_bind(socket.get(), address.get(), TRUE, &error)) throw takeError(error);
  g_socket_set_listen_backlog(socket.get(), 1024);
  if (!g_socket_listen(socket.get(), &error)) throw takeError(error);
  auto bound = GRef<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), &error));
  if (!bound) throw takeError(error);
  port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  return socket;
}

}  // namespace

FileServer::FileServer(RouterSources sources, const LocalIdentity& identity)
    : FileServer(sources, identity, Options()) {}

FileServer::FileServer(RouterSources sources, const LocalIdentity& identity, Options options)
    : m_identity(identity),
      m_options(std::move(options)),
      m_log(m_options.logSink ? m_options.logSink : mainLoopServerLogSink("FileServer")),
      m_router(std::make_unique<RequestRouter>(m_log, sources, identity.file())) {}

FileServer::~FileServer() { stopServing(); }

async::Task<int> FileServer::start() { co_return startServing(); }

int FileServer::startServing() {
  std::lock_guard lock(m_startMutex);
  if (const int running = m_port.load()) {
    m_log.info("Already running on port " + std::to_string(running));
    return running;
  }
  try {
    const unsigned threadCount = m_options.threads ? m_options.threads : defaultThreadCount();
    const std::size_t connectionLimit =
        m_options.maxConnections ? m_options.maxConnections : connectionLimitFromDescriptors();
    auto certificate = GRef<GTlsCertificate>::retain(m_identity.serverCertificate());
    if (!certificate) throw std::runtime_error("the local server identity has no certificate");
    int port = 0;
    auto listener = bindLoopback(port);

    ServerThread::Settings settings;
    settings.certificate = certificate.get();
    settings.router = m_router.get();
    settings.idleTimeout = m_options.idleTimeout;
    settings.maxConnections = std::max<std::size_t>(1, connectionLimit / threadCount);
    std::vector<ServerThread*> threads;
    for (unsigned i = 0; i < threadCount; ++i) {
      m_threads.push_back(std::make_unique<ServerThread>(settings));
      threads.push_back(m_threads.back().get());
    }
    m_certificate = std::move(certificate);
    m_acceptor = std::make_unique<ConnectionAcceptor>(std::move(listener), std::move(threads), m_log);
    m_port.store(port);
    m_log.success("Started on " + std::string(kBaseUrlPrefix) + std::to_string(port));
    return port;
  } catch (const std::exception& e) {
    stopServing();
    m_log.error("Failed to start", e.what());
    throw;
  }
}

void FileServer::stopServing() {
  m_acceptor.reset();
  m_threads.clear();
  m_certificate.reset();
  m_port.store(0);
}

std::optional<int> FileServer::port() const {
  const int port = m_port.load();
  if (!port) return std::nullopt;
  return port;
}

std::optional<std::string> FileServer::baseUrl() const {
  const auto p = port();
  if (!p) return std::nullopt;
  return std::string(kBaseUrlPrefix) + std::to_string(*p);
}

std::optional<std::string> FileServer::sdkUrl(std::string_view folder, std::string_view entry) const {
  auto base = baseUrl();
  if (!base) return std::nullopt;
  return *base + "/sdk/" + std::string(folder) + "/" + std::string(entry);
}

std::optional<std::string> FileServer::downloadedFileUrl(std::string_view folder, std::string_view name) const {
  auto base = baseUrl();
  if (!base) return std::nullopt;
  return *base + "/downloaded-files/" + std::string(folder) + "/" + std::string(name);
}

std::size_t FileServer::connectionCount() const {
  std::size_t total = 0;
  for (const auto& thread : m_threads) total += thread->connectionCount();
  return total;
}

}  // namespace lumbra
