/*
 * Starts the server that transport tests talk to and builds the streamed answers their handlers
 * return.
 */
#include "tests/unit/server/support/transport_fixture.h"

namespace lumbra::testing {

void TransportFixture::startServer(HttpsServer::Options options) {
  // Replaces any sink the caller set, so tests can read the server's lines from log.
  options.log = log.sink();
  server = std::make_unique<HttpsServer>(testIdentity(), handler, std::move(options));
  port = server->start();
}

HttpResponse TransportFixture::streamed(std::uint64_t size, std::optional<std::uint64_t> failAt) {
  HttpResponse response;
  response.headers.push_back({"content-type", "application/octet-stream"});
  response.body = std::make_unique<PatternSource>(probe, size, failAt);
  return response;
}

}  // namespace lumbra::testing
