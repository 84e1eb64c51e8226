// One serving thread of the local file server: a GLib main context, a
// SoupServer and the connections handed to it, all touched only on that
// thread. Other threads talk to it by posting to its context.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/gobject/gref.h"

namespace lumbra {

class RequestRouter;

class ServerThread {
 public:
  struct Settings {
    GTlsCertificate* certificate = nullptr;
    const RequestRouter* router = nullptr;
    std::chrono::seconds idleTimeout{60};
    // This thread's share of the connection limit.
    std::size_t maxConnections = 1024;
  };

  // Starts the thread and returns once its server exists; throws when the
  // server cannot be set up.
  explicit ServerThread(Settings settings);
  // Closes the thread's connections and joins it.
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Takes over an accepted socket (from any thread).
  void adopt(gobject::GRef<GSocket> socket);
  // Closes the least recently used idle connection, if any (from any thread).
  void shedIdleConnection();

  std::size_t connectionCount() const { return m_connectionCount.load(std::memory_order_relaxed); }
  GMainContext* context() const { return m_context; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    std::uint64_t id = 0;
    GSocket* socket = nullptr;  // once handed to libsoup, weak: the TLS stream owns it
    gobject::GRef<GSocketAddress> remote;
    int requestsInFlight = 0;
    Clock::time_point lastActive;
    bool closing = false;
    ServerThread* owner = nullptr;
    // Until the client's first TLS record has arrived the connection is ours
    // alone: these hold the socket and watch for the record.
    gobject::GRef<GSocket> waiting;
    GSource* helloWatch = nullptr;
    GSource* helloDeadline = nullptr;
    // Once libsoup has it: its connection object (weak).
    GObject* soupConnection = nullptr;
    gulong soupDisconnectedHandler = 0;
    bool soupDisconnected = false;
  };

  // Watches libsoup set up a connection, for as long as it lives.
  class ConnectionHooks {
   public:
    ConnectionHooks();
    ~ConnectionHooks();
    ConnectionHooks(const ConnectionHooks&) = delete;
    ConnectionHooks& operator=(const ConnectionHooks&) = delete;

   private:
    std::vector<std::pair<guint, gulong>> m_hooks;
  };

  void run();
  void adoptHere(gobject::GRef<GSocket> socket);
  void watchForHello(Connection& c);
  void retryHelloLater(Connection& c);
  void onHelloReadable(Connection& c);
  void handOver(Connection& c);
  void dropWaiting(Connection& c);
  void sweepIdleConnections();
  void releaseStuck(GSocketAddress* remote, std::uint64_t id);
  void disconnectSoupConnection(GSocketAddress* remote, std::uint64_t id);
  void noteSoupConnection(GObject* soupConnection);
  void detachSoupConnection(Connection& c);
  static void installSoupConnectionHook();
  std::size_t openConnections() const;
  void shedHere();
  bool closeLeastRecentlyUsedIdle();
  void closeAll();
  Connection* find(GSocketAddress* remote, std::uint64_t id);

  static void onRequest(SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data);
  static void onRequestEnded(SoupServer* server, SoupServerMessage* msg, gpointer data);
  static void onSocketGone(gpointer data, GObject* socket);

  Settings m_settings;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  gobject::GRef<SoupServer> m_server;
  gobject::GRef<GSocket> m_anchor[2];
  GSource* m_sweep = nullptr;
  std::thread m_thread;

  // Keyed by the remote address object handed to libsoup, which a request's
  // message gives back.
  std::unordered_map<GSocketAddress*, Connection> m_connections;
  std::uint64_t m_nextId = 1;
  std::atomic<std::size_t> m_connectionCount{0};
};

// Runs fn on the thread that iterates context, on its next iteration.
void postToContext(GMainContext* context, std::function<void()> fn);

}  // namespace lumbra
