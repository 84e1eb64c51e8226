// A fixture that runs the transport on 127.0.0.1 with a RouteHandler, for
// the transport's tests.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "app/server/https_server.h"
#include "support/pattern_source.h"
#include "support/route_handler.h"
#include "support/transport_log_capture.h"

namespace lumbra::testing {

class TransportFixture : public ::testing::Test {
 protected:
  // Starts the server with `options` (its log goes to `log`).
  void startServer(HttpsServer::Options options = {});
  // Waits (at most 10 s) until the server holds n connections.
  bool waitForConnections(std::size_t n);
  // An answer streaming a pattern body of `size` bytes.
  HttpAnswer streamed(std::uint64_t size, std::optional<std::uint64_t> failAt = {});

  TransportLogCapture log;
  std::shared_ptr<BodyProbe> probe = std::make_shared<BodyProbe>();
  std::shared_ptr<RouteHandler> handler = std::make_shared<RouteHandler>();
  std::unique_ptr<HttpsServer> server;
  int port = 0;
};

}  // namespace lumbra::testing
