// The local HTTPS file server: gives the embedded web view ordinary URLs for
// content on the local disk (extracted bundles, downloaded files, project and
// global data files, encrypted audio decrypted on the fly). It listens on
// 127.0.0.1 at a port the system picks, serves only the user who runs it,
// and answers on threads of its own (HttpsServer), so media never waits for
// the UI loop and the UI loop never waits for media.
//
// The composition root makes the one the shell uses; the boot sequence starts
// it and it lives until the process ends. Other instances exist only in tests
// and benchmarks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/server/request_router.h"
#include "app/server/server_log.h"
#include "toolkit/async/task.h"

namespace lumbra {

class HttpsServer;
class LocalIdentity;

class FileServer {
 public:
  struct Options {
    // Serving threads; 0 takes the transport's default.
    unsigned threads = 0;
    // A connection that sends nothing, between requests or before its
    // first, or that stops reading an answer, is closed after this long.
    std::chrono::milliseconds idleTimeout{60'000};
    // Above this many open connections the least recently used idle one is
    // closed to make room; 0 derives it from the process's descriptor limit.
    std::size_t maxConnections = 0;
    // Receives the server's log lines on any thread; empty logs them through
    // the Logger under "FileServer".
    ServerLogSink logSink;
  };

  // Presents `identity` (which outlives the server) to every client, and
  // serves its file to none.
  FileServer(RouterSources sources, const LocalIdentity& identity);
  FileServer(RouterSources sources, const LocalIdentity& identity, Options options);
  // Closes the listener and every connection.
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Binds and starts serving; returns the port. Idempotent: when already
  // running it logs "Already running on port N" and returns that port. Blocks
  // the caller only while the listeners are set up. Throws (after logging
  // "Failed to start") when the TLS identity or the sockets cannot be set up.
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

  const LocalIdentity& m_identity;
  Options m_options;
  ServerLog m_log;
  std::shared_ptr<RequestRouter> m_router;
  mutable std::mutex m_startMutex;
  std::atomic<int> m_port{0};
  std::unique_ptr<HttpsServer> m_server;
};

}  // namespace lumbra
