// The local HTTPS file server: gives the embedded web view ordinary URLs for
// content on the local disk (extracted bundles, downloaded files, project and
// global data files, encrypted audio decrypted on the fly). It listens on
// 127.0.0.1 at a port the system picks and serves on threads of its own, each
// with its own GLib main context, so media never waits for the UI loop and the
// UI loop never waits for media.
//
// The composition root makes the one the shell uses; the boot sequence starts
// it and it lives until the process ends. Other instances exist only in tests
// and benchmarks.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/request_router.h"
#include "app/server/server_log.h"
#include "toolkit/async/task.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class ServerThread;
class ConnectionAcceptor;
class LocalIdentity;

class FileServer {
 public:
  struct Options {
    // Serving threads; 0 picks a number from the machine's cores.
    unsigned threads = 0;
    // A connection with no traffic in either direction for this long is
    // closed, so idle clients cannot pile up.
    std::chrono::seconds idleTimeout{60};
    // Above this many open connections the least recently used idle one is
    // closed to make room; 0 derives it from the process's descriptor limit.
    std::size_t maxConnections = 0;
    // Receives the server's log lines on any thread; empty sends them to the
    // main loop's Logger under "FileServer".
    ServerLogSink logSink;
  };

  // Presents `identity` (which outlives the server) to every client.
  FileServer(RouterSources sources, const LocalIdentity& identity);
  FileServer(RouterSources sources, const LocalIdentity& identity, Options options);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Binds and starts serving; returns the port. Idempotent: when already
  // running it logs "Already running on port N" and returns that port. Blocks
  // the caller only for the bind. Throws (after logging "Failed to start")
  // when the TLS identity or the socket cannot be set up.
  async::Task<int> start();

  // All of these are safe from any thread; absent until start() succeeded.
  std::optional<int> port() const;
  // "https://localhost:" + port.
  std::optional<std::string> baseUrl() const;
  // base + "/sdk/" + folder + "/" + entry.
  std::optional<std::string> sdkUrl(std::string_view folder, std::string_view entry) const;
  // base + "/downloaded-files/" + folder + "/" + name, concatenated unchanged.
  std::optional<std::string> downloadedFileUrl(std::string_view folder, std::string_view name) const;

  // Open connections across the serving threads.
  std::size_t connectionCount() const;

 private:
  int startServing();
  void stopServing();

  const LocalIdentity& m_identity;
  Options m_options;
  ServerLog m_log;
  std::unique_ptr<RequestRouter> m_router;
  std::mutex m_startMutex;
  std::atomic<int> m_port{0};
  gobject::GRef<GTlsCertificate> m_certificate;
  std::vector<std::unique_ptr<ServerThread>> m_threads;
  std::unique_ptr<ConnectionAcceptor> m_acceptor;
};

}  // namespace lumbra
