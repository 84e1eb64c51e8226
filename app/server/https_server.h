// The local HTTPS transport: HTTP/1.1 over TLS on 127.0.0.1, for the local
// user's own clients only, answering through an HttpHandler.
//
// It runs a small pool of threads, each with an event loop and a listener of
// its own on the same port (SO_REUSEPORT), so that connections spread over
// the threads with nothing shared between them per request. Everything is
// asynchronous: a client that sends nothing, sends one byte now and then, or
// stops in the middle of its TLS handshake holds one socket and delays no one.
//
// Every answer ends: a handler that throws, or whose body fails before its
// status line went out, gets the client a 500; a body that fails later closes
// the connection (the client sees a response cut short, never one that hangs).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/server/connection_table.h"
#include "app/server/cors_headers.h"
#include "app/server/http_exchange.h"
#include "app/server/tls_context.h"

namespace lumbra {

enum class TransportLogLevel { Info, Warn, Error };
// Receives the transport's own log lines, on any of its threads.
using TransportLogSink = std::function<void(TransportLogLevel level, std::string message)>;

class HttpsWorker;
struct ServingShared;

class HttpsServer {
 public:
  // Measured on the 4 KB benchmark (bench/compare_server.sh, BENCH_THREAD_SWEEP).
  static constexpr unsigned kDefaultThreads = 2;

  struct Options {
    // Serving threads; 0 takes kDefaultThreads.
    unsigned threads = 0;
    // Open connections at most, shared evenly by the threads; past it a new
    // client first makes the least recently used idle connection close, and
    // when none is idle is answered 503. 0 derives it from the descriptor
    // limit (two descriptors per connection: its socket and an open file).
    std::size_t maxConnections = 0;
    ConnectionDeadlines deadlines;
    // The request line and header fields together (the parser's header
    // limit); beyond it, or past maxHeaderFields fields, the answer is 431.
    std::size_t maxHeaderBytes = 64 * 1024;
    std::size_t maxHeaderFields = 100;
    // Requests carry no body here: a larger one is answered 413.
    std::size_t maxBodyBytes = 64 * 1024;
    // The most a streamed body holds in memory per response.
    std::size_t chunkSize = 64 * 1024;
    // Carried by every answer the server makes itself (400, 413, 431, 500,
    // 503).
    std::vector<HttpHeader> ownAnswerHeaders = corsHeaders();
    // Empty: the server's lines are dropped.
    TransportLogSink log;
  };

  HttpsServer(TlsIdentityPem identity, std::shared_ptr<HttpHandler> handler, Options options);
  // Stops.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Builds the TLS context, checks that peers can be identified, binds every
  // thread's listener on 127.0.0.1 (a port the system picks) and starts the
  // threads; returns the port once all of them listen. When already started
  // it returns the same port. Throws std::runtime_error with the reason, and
  // leaves nothing running, when any step fails.
  int start();
  // Closes the listeners and every connection, and joins the threads.
  // Bodies cut short by it are told so (BodySource::endedEarly).
  void stop();

  // Safe from any thread.
  std::optional<int> port() const;
  std::size_t connectionCount() const;
  unsigned threadCount() const;

 private:
  TlsIdentityPem m_identity;
  std::shared_ptr<HttpHandler> m_handler;
  Options m_options;
  mutable std::mutex m_mutex;
  int m_port = 0;
  std::unique_ptr<ServingShared> m_shared;
  std::vector<std::unique_ptr<HttpsWorker>> m_workers;
};

}  // namespace lumbra
