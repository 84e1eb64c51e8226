// A handler for transport tests: answers each exact path with a function
// the test gives, and keeps what failed() was told so the test can wait for
// it. Routes are added before the server starts and only read after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/server/http_exchange.h"

namespace lumbra::testing {

class RouteHandler final : public HttpHandler {
 public:
  using Route = std::function<HttpAnswer(const HttpRequest&)>;
  struct Failure {
    std::string path;
    std::string error;
  };

  void on(std::string path, Route route) { m_routes[std::move(path)] = std::move(route); }

  // Unknown paths: 404 "Not Found".
  HttpAnswer handle(const HttpRequest& request) override;
  void failed(const HttpRequest& request, std::chrono::milliseconds elapsed, std::string_view error) noexcept override;

  // Waits until at least n failures were reported (at most `within`).
  std::vector<Failure> waitForFailures(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(10));
  std::vector<Failure> failures();

 private:
  std::map<std::string, Route, std::less<>> m_routes;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Failure> m_failures;
};

// An answer of `status` with a text body.
HttpAnswer textAnswer(int status, std::string text);

}  // namespace lumbra::testing
