#include "app/platform/net/shell_http_request.h"

#include <glib.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("Bridge");

std::string base64(const std::optional<std::vector<std::uint8_t>>& body) {
  return body ? base64Encode(*body) : std::string();
}

// One entry per header name, in order of first appearance, values joined with ", ".
// Answers travel to the page as JSON text, which must be UTF-8: bytes that
// are not become U+FFFD instead of failing the whole answer.
Json joinedHeaders(const HttpResponse& response) {
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) {
    const std::string key = makeValidUtf8(name);
    if (!headers.contains(key)) headers[key] = makeValidUtf8(response.headerJoined(name));
  }
  return headers;
}

Json failure(std::string_view text) { return Json{{"status", 0}, {"error", text}}; }

}  // namespace

async::Task<Json> shellHttpRequest(AppDio& client, ShellHttpRequest request) {
  if (!request.url) co_return failure("Missing url");
  std::string error;
  try {
    HttpRequestOptions options;
    options.method = request.method.value_or("GET");
    for (char& c : options.method) c = g_ascii_toupper(c);
    if (request.headers)
      for (const auto& [name, value] : *request.headers) options.headers.emplace_back(name, value);
    const bool bytes = request.responseType == "bytes";
    options.validateStatus = acceptEveryStatus;

    HttpResponse response = co_await client.request(*request.url, std::move(request.body), std::move(options));
    co_return Json{{"status", response.status},
                   {"payload", bytes ? base64(response.body) : makeValidUtf8(response.text())},
                   {"headers", joinedHeaders(response)}};
  } catch (const std::exception& e) {
    error = e.what();
  }
  kLog.error("SHELL_HTTP_REQUEST", error);
  co_return failure(error);
}

}  // namespace lumbra
