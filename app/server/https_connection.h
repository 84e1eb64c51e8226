// One accepted client of the HTTPS transport, as its worker sees it. The
// connection itself (TLS, the HTTP parser and serializer, the body pump)
// lives in https_connection.cc, the one translation unit that compiles the
// HTTP library.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace lumbra {

class HttpsWorker;

enum class Admission {
  Serve,
  Refuse,  // over the connection limit with nothing idle to close: 503, then close
};

enum class CloseCause {
  Deadline,    // in one phase for longer than it allows
  MakingRoom,  // the least recently used idle connection, at the limit
  Stopping,    // the server is stopping
};

class ServedConnection {
 public:
  // Closes the socket now. Idempotent; a body being sent is told it ended
  // early.
  virtual void close(CloseCause cause) = 0;
  // The connection has gone quiet: let go of what it holds only to be fast.
  virtual void releaseBuffers() = 0;

 protected:
  ~ServedConnection() = default;
};

// Serves `socket` on `worker`'s thread. The connection keeps itself alive
// for as long as it has an operation pending.
void startHttpsConnection(HttpsWorker& worker, boost::asio::ip::tcp::socket socket, Admission admission);

}  // namespace lumbra
