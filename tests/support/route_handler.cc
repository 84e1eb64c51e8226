/*
 * Looks up a request's path among the registered routes and lets the matching function build the
 * answer. Failures are kept separately under a mutex, where a test thread can wait for them while
 * server threads add more.
 */
#include "support/route_handler.h"

namespace lumbra::testing {

HttpAnswer RouteHandler::handle(const HttpRequest& request) {
  // No lock is taken here, so the routes must not change once requests can arrive.
  const auto route = m_routes.find(request.path());
  if (route == m_routes.end()) return textAnswer(404, "Not Found");
  return route->second(request);
}

void RouteHandler::failed(const HttpRequest& request, std::chrono::milliseconds, std::string_view error) noexcept {
  std::lock_guard lock(m_mutex);
  // The path and error are copied because the record outlives this call.
  m_failures.push_back({std::string(request.path()), std::string(error)});
  m_changed.notify_all();
}

std::vector<RouteHandler::Failure> RouteHandler::waitForFailures(std::size_t n, std::chrono::milliseconds within) {
  std::unique_lock lock(m_mutex);
  // On timeout the list is returned as it stands, perhaps with fewer than n entries.
  m_changed.wait_for(lock, within, [&] { return m_failures.size() >= n; });
  return m_failures;
}

std::vector<RouteHandler::Failure> RouteHandler::failures() {
  std::lock_guard lock(m_mutex);
  return m_failures;
}

HttpAnswer textAnswer(int status, std::string text) {
  HttpAnswer response;
  response.status = status;
  response.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  response.body = std::move(text);
  return response;
}

}  // namespace lumbra::testing
