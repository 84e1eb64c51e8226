/*
 * Brings the HTTPS transport up and turns its port into URLs. Construction only prepares the log
 * and the router; startServing() creates the transport around them and publishes the port last.
 * m_port doubles as the running flag: while it is zero the URL methods return nothing. Starting,
 * teardown and counting connections share m_startMutex, whereas the port and the URLs are read
 * without it.
 */
#include "app/server/file_server.h"

#include <stdexcept>

#include "app/platform/net/local_identity.h"
#include "app/server/https_server.h"

namespace lumbra {

namespace {

constexpr std::string_view kBaseUrlPrefix = "https://localhost:";

LogLevel levelOf(TransportLogLevel level) {
  switch (level) {
    case TransportLogLevel::Info: return LogLevel::Info;
    case TransportLogLevel::Warn: return LogLevel::Warn;
    case TransportLogLevel::Error: return LogLevel::Error;
  }
  // A value outside the enum is logged as an error rather than lost.
  return LogLevel::Error;
}

}  // namespace

FileServer::FileServer(RouterSources sources, const LocalIdentity& identity)
    : FileServer(sources, identity, Options()) {}

// Members initialise in declaration order: the log has to read m_options, since the parameter is
// already moved from, and the router needs the finished log.
FileServer::FileServer(RouterSources sources, const LocalIdentity& identity, Options options)
    : m_identity(identity),
      m_options(std::move(options)),
      m_log(m_options.logSink ? m_options.logSink : loggerServerLogSink("FileServer")),
      m_router(std::make_shared<RequestRouter>(m_log, sources, identity.file())) {}

FileServer::~FileServer() {
  std::lock_guard lock(m_startMutex);
  m_port.store(0);
  m_server.reset();
}

async::Task<int> FileServer::start() { co_return startServing(); }

int FileServer::startServing() {
  // Held for the whole start, so a second concurrent caller waits and then finds the port set
  // instead of creating another server.
  std::lock_guard lock(m_startMutex);
  if (const int running = m_port.load()) {
    m_log.info("Already running on port " + std::to_string(running));
    return running;
  }
  try {
    HttpsServer::Options options;
    options.threads = m_options.threads;
    options.maxConnections = m_options.maxConnections;
    options.deadlines.idle = m_options.idleTimeout;
    // The lambda holds its own copy of the log, so the transport's callback does not refer back to
    // this object.
    options.log = [log = m_log](TransportLogLevel level, std::string message) {
      log.write(levelOf(level), std::move(message));
    };
    auto server = std::make_unique<HttpsServer>(TlsIdentityPem{m_identity.certificatePem(), m_identity.privateKeyPem()},
                                                m_router, std::move(options));
    // The server stays local until start() returns. If it throws, m_server and m_port are
    // untouched, and a later call can try again.
    const int port = server->start();
    m_server = std::move(server);
    m_port.store(port);
    m_log.success("Started on " + std::string(kBaseUrlPrefix) + std::to_string(port));
    return port;
  } catch (const std::exception& e) {
    m_log.error("Failed to start", e.what());
    throw;
  }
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
  // m_server is a plain pointer that startServing() assigns, so reading it takes the same lock.
  std::lock_guard lock(m_startMutex);
  return m_server ? m_server->connectionCount() : 0;
}

}  // namespace lumbra
