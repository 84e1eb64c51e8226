// One serving thread of the HTTPS transport: an event loop, a listener on
// the shared port, the peer check, and the table of its connections with the
// sweep that closes the idle and the stalled ones. Nothing in it is touched
// from another thread except through the loop (stop, connectionCount).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/server/connection_table.h"
#include "app/server/https_connection.h"
#include "app/server/https_server.h"
#include "app/server/peer_owner.h"
#include "app/server/tls_context.h"

namespace lumbra {

// What every thread of one server reads: set up before the threads start and
// not changed after, except the refusal log, which has its own lock.
struct ServingShared {
  ServingShared(const TlsIdentityPem& identity, std::shared_ptr<HttpHandler> h, const HttpsServer::Options& o,
                std::size_t connectionsPerThread);

  // Logs a refused peer once per user id ("unidentified" counts as one).
  void noteRefusedPeer(const PeerOwnerResult& owner);
  void log(TransportLogLevel level, std::string message) const noexcept;

  TlsContext tls;
  std::shared_ptr<HttpHandler> handler;
  HttpsServer::Options options;
  std::size_t connectionsPerThread;
  // Past the limit with nothing idle to close, this many more clients are
  // told 503 before new ones are dropped at once.
  std::size_t refusalAllowance;
  uid_t servedUser;

 private:
  std::mutex m_refusalsMutex;
  std::set<long long> m_refusedUsers;
};

class HttpsWorker {
 public:
  using Table = ConnectionTable<ServedConnection>;

  explicit HttpsWorker(ServingShared& shared);
  // Stops.
  ~HttpsWorker();
  HttpsWorker(const HttpsWorker&) = delete;
  HttpsWorker& operator=(const HttpsWorker&) = delete;

  // Binds 127.0.0.1:port (0: any) with SO_REUSEPORT and listens; returns the
  // port. Before start(), on the starting thread. Throws std::system_error.
  int listen(int port);
  void start();
  // Closes the listener and every connection; returns once the thread ended.
  void stop();

  // Any thread.
  std::size_t connectionCount() const { return m_connectionCount.load(std::memory_order_relaxed); }

  // For this worker's connections, on its thread.
  boost::asio::io_context& context() { return m_context; }
  const ServingShared& shared() const { return m_shared; }
  SSL_CTX* tls() const { return m_shared.tls.native(); }
  Table::Handle track(ServedConnection* connection);
  void untrack(Table::Handle handle);
  void enter(Table::Handle handle, ConnectionPhase phase);
  void touch(Table::Handle handle);

 private:
  void accept();
  void onAccepted(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  bool isServedPeer(boost::asio::ip::tcp::socket& socket);
  std::optional<Admission> admit();
  void scheduleSweep();
  void sweep();
  void closeAll();

  ServingShared& m_shared;
  boost::asio::io_context m_context{1};
  boost::asio::ip::tcp::acceptor m_acceptor{m_context};
  boost::asio::steady_timer m_sweepTimer{m_context};
  boost::asio::steady_timer m_acceptPause{m_context};
  Table m_table;
  std::unique_ptr<PeerOwner> m_peers;
  std::atomic<std::size_t> m_connectionCount{0};
  std::size_t m_peakConnections = 0;  // since memory was last handed back
  bool m_acceptFailureReported = false;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace lumbra
