// Accepts connections on the local file server's listening socket and hands
// each to the serving thread with the fewest connections. It owns the accept
// step (instead of libsoup's listener, which stops accepting for good after
// its first failed accept) so that running out of descriptors only pauses
// accepting while idle connections are closed to make room.
#pragma once

#include <gio/gio.h>

#include <vector>

#include "app/server/server_log.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class ServerThread;

class ConnectionAcceptor {
 public:
  // Accepts on the first thread's context from now on.
  ConnectionAcceptor(gobject::GRef<GSocket> listener, std::vector<ServerThread*> threads, ServerLog log);
  // Stops accepting; returns once no accept callback can run any more.
  ~ConnectionAcceptor();
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

 private:
  void watch();
  void acceptPending();
  void pauseAfterFailure(const char* reason);
  ServerThread* leastLoaded();

  gobject::GRef<GSocket> m_listener;
  std::vector<ServerThread*> m_threads;
  ServerLog m_log;
  GMainContext* m_context;
  GSource* m_source = nullptr;  // the readable watch or the pause timer
  bool m_failureReported = false;
  std::size_t m_rotation = 0;
};

}  // namespace lumbra
