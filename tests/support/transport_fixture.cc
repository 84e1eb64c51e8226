/*
 * Runs an HttpsServer on the fixture's shared handler and builds streamed answers on its shared
 * probe. startServer has to come before waitForConnections, which uses the server without checking
 * for null.
 */
#include "support/transport_fixture.h"

#include <thread>

namespace lumbra::testing {

void TransportFixture::startServer(HttpsServer::Options options) {
  options.log = log.sink();
  server = std::make_unique<HttpsServer>(transportTestIdentity(), handler, std::move(options));
  port = server->start();
}

bool TransportFixture::waitForConnections(std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for exactly n, so it also serves to see connections go away, as with n = 0.
  while (server->connectionCount() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

HttpAnswer TransportFixture::streamed(std::uint64_t size, std::optional<std::uint64_t> failAt) {
  HttpAnswer response;
  response.headers.push_back({"content-type", "application/octet-stream"});
  response.body = std::make_unique<PatternSource>(probe, size, failAt);
  return response;
}

}  // namespace lumbra::testing
