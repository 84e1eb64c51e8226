// The connections (a libsoup session: its keep-alive pool and TLS sessions)
// that several AppDio clients of one thread may share. Each client keeps its
// own time-outs and cancels only its own requests; what they share is the
// open connection to a host they take turns at, so that the second request
// of a start (the bundle check after the configuration fetch) needs no new
// TCP connection and TLS handshake of its own.
//
//   auto connections = std::make_shared<HttpConnections>();
//   AppDio config(10s, 10s, connections), bundles(30s, 120s, connections);
//
// Only for clients made on the thread that made it: libsoup runs a session
// on that thread's main context.
#pragma once

#include <libsoup/soup.h>

#include "toolkit/gobject/gref.h"

namespace lumbra {

class HttpConnections {
 public:
  HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  SoupSession* session() const { return m_session.get(); }

 private:
  gobject::GRef<SoupSession> m_session;
};

}  // namespace lumbra
