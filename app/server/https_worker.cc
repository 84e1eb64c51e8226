#include "app/server/https_worker.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/asio/post.hpp>
#include <malloc.h>

namespace lumbra {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A connection waiting this long for its next request is quiet: its TLS
// buffers go back.
constexpr std::chrono::milliseconds kQuietAfter{1000};

}  // namespace

ServingShared::ServingShared(const TlsIdentityPem& identity, std::shared_ptr<HttpHandler> h,
                             const HttpsServer::Options& o, std::size_t perThread)
    : tls(identity),
      handler(std::move(h)),
      options(o),
      connectionsPerThread(perThread),
      refusalAllowance(std::max<std::size_t>(8, perThread / 16)),
      servedUser(::geteuid()) {}

void ServingShared::noteRefusedPeer(const PeerOwnerResult& owner) {
  const long long key = owner.uid ? static_cast<long long>(*owner.uid) : -1;
  {
    std::lock_guard lock(m_refusalsMutex);
    if (!m_refusedUsers.insert(key).second) return;
  }
  if (owner.uid)
    log(TransportLogLevel::Warn, "Refused connections from user " + std::to_string(*owner.uid) + ": only user " +
                                     std::to_string(servedUser) + " is served");
  else
    log(TransportLogLevel::Warn, "Refused a connection whose user could not be identified: " + owner.error);
}

void ServingShared::log(TransportLogLevel level, std::string message) const noexcept {
  try {
    if (options.log) options.log(level, std::move(message));
  } catch (...) {
    // A failing sink never takes a connection down.
  }
}

HttpsWorker::HttpsWorker(ServingShared& shared)
    : m_shared(shared), m_table(shared.options.deadlines), m_peers(std::make_unique<PeerOwner>()) {}

HttpsWorker::~HttpsWorker() { stop(); }

int HttpsWorker::listen(int port) {
  m_acceptor.open(tcp::v4());
  // Every thread listens on the same port; the kernel spreads new
  // connections over the listeners (and lets only this user join).
  const int one = 1;
  if (::setsockopt(m_acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
    throw std::system_error(errno, std::generic_category(), "SO_REUSEPORT");
  m_acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
  m_acceptor.listen(net::socket_base::max_listen_connections);
  return m_acceptor.local_endpoint().port();
}

void HttpsWorker::start() {
  accept();
  scheduleSweep();
  m_thread = std::thread([this] {
    // A handler that throws (out of memory, most likely) costs its own
    // connection, not the thread.
    for (;;) {
      try {
        m_context.run();
        return;
      } catch (const std::exception& e) {
        m_shared.log(TransportLogLevel::Error, std::string("Serving thread recovered from: ") + e.what());
      }
    }
  });
}

void HttpsWorker::stop() {
  if (!m_thread.joinable()) return;
  // Once the listener, the timers and the sockets are closed, the loop runs
  // out of work and returns.
  net::post(m_context, [this] { closeAll(); });
  m_thread.join();
}

HttpsWorker::Table::Handle HttpsWorker::track(ServedConnection* connection) {
  m_connectionCount.fetch_add(1, std::memory_order_relaxed);
  return m_table.add(connection, Clock::now());
}

void HttpsWorker::untrack(Table::Handle handle) {
  m_table.remove(handle);
  m_connectionCount.fetch_sub(1, std::memory_order_relaxed);
}

void HttpsWorker::enter(Table::Handle handle, ConnectionPhase phase) { m_table.enter(handle, phase, Clock::now()); }

void HttpsWorker::touch(Table::Handle handle) { m_table.touch(handle, Clock::now()); }

void HttpsWorker::accept() {
  m_acceptor.async_accept(m_context, [this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccepted(ec, std::move(socket));
  });
}

void HttpsWorker::onAccepted(const boost::system::error_code& ec, tcp::socket socket) {
  if (m_stopping || ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors (or memory): make room, wait a moment, go on. The
    // listener stays; the pending clients wait in its backlog.
    if (!m_acceptFailureReported) {
      m_shared.log(TransportLogLevel::Warn, "Accepting paused: " + ec.message());
      m_acceptFailureReported = true;
    }
    if (ServedConnection* idle = m_table.leastRecentlyUsedIdle()) idle->close(CloseCause::MakingRoom);
    m_acceptPause.expires_after(std::chrono::milliseconds(50));
    m_acceptPause.async_wait([this](const boost::system::error_code& waited) {
      if (!waited && !m_stopping) accept();
    });
    return;
  }
  m_acceptFailureReported = false;
  if (isServedPeer(socket)) {
    if (const auto admission = admit()) {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      startHttpsConnection(*this, std::move(socket), *admission);
    }
  }
  accept();
}

// Before anything else, before TLS: who is at the other end.
bool HttpsWorker::isServedPeer(tcp::socket& socket) {
  sockaddr_in peer{};
  sockaddr_in local{};
  socklen_t peerLength = sizeof peer;
  socklen_t localLength = sizeof local;
  PeerOwnerResult owner;
  if (::getpeername(socket.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      peer.sin_family != AF_INET) {
    owner.error = std::string("no peer address: ") + std::strerror(errno);
  } else {
    owner = m_peers->ownerOf(peer, local);
    if (owner.uid && *owner.uid == m_shared.servedUser) return true;
  }
  m_shared.noteRefusedPeer(owner);
  return false;
}

std::optional<Admission> HttpsWorker::admit() {
  const std::size_t limit = m_shared.connectionsPerThread;
  // Connections already closing still count until their handlers have run.
  if (m_table.size() < limit) return Admission::Serve;
  if (ServedConnection* idle = m_table.leastRecentlyUsedIdle()) {
    idle->close(CloseCause::MakingRoom);
    return Admission::Serve;
  }
  if (m_table.size() < limit + m_shared.refusalAllowance) return Admission::Refuse;
  return std::nullopt;  // dropped: the socket closes as it goes out of scope
}

void HttpsWorker::scheduleSweep() {
  const auto& d = m_shared.options.deadlines;
  const auto interval = std::clamp(std::min({d.idle, d.handshake, kQuietAfter}) / 4, std::chrono::milliseconds(10),
                                   std::chrono::milliseconds(1000));
  m_sweepTimer.expires_after(interval);
  m_sweepTimer.async_wait([this](const boost::system::error_code& ec) {
    if (ec || m_stopping) return;
    sweep();
    scheduleSweep();
  });
}

void HttpsWorker::sweep() {
  const auto now = Clock::now();
  for (ServedConnection* c : m_table.expired(now)) c->close(CloseCause::Deadline);
  m_table.forEachWaitingSince(now - kQuietAfter, [](ServedConnection* c) { c->releaseBuffers(); });
  // The allocator keeps what closed connections freed; after a crowd has
  // gone, hand it back to the system.
  constexpr std::size_t kCrowd = 256;
  m_peakConnections = std::max(m_peakConnections, m_table.size());
  if (m_peakConnections >= kCrowd && m_table.size() * 4 < m_peakConnections) {
    ::malloc_trim(0);
    m_peakConnections = m_table.size();
  }
}

void HttpsWorker::closeAll() {
  m_stopping = true;
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  m_sweepTimer.cancel();
  m_acceptPause.cancel();
  for (ServedConnection* c : m_table.all()) c->close(CloseCause::Stopping);
}

}  // namespace lumbra
