// How the local file server answers one request: the methods it takes, the
// route table in the order it is tried, file answers with byte ranges, and
// /decrypt-audio. Runs on the server's threads, several requests at once;
// everything it reads from the rest of the application goes through
// thread-safe accessors of its sources (LocalStorageService::filePath and
// resolveDownloadedFile, StreamSessions).
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/server/http_exchange.h"
#include "app/server/server_log.h"

namespace lumbra {

class LocalStorageService;
class StreamSessions;

// What the routes read: the store's areas and the media stream sessions.
struct RouterSources {
  const LocalStorageService& storage;
  const StreamSessions& streams;
};

class RequestRouter final : public HttpHandler {
 public:
  // No route serves `unservedFile` (the server's own identity file, which
  // lies in the data directory that "/__custom/" reaches), whatever path or
  // link leads to it.
  RequestRouter(ServerLog log, RouterSources sources, std::filesystem::path unservedFile = {})
      : m_log(std::move(log)), m_sources(sources), m_unservedFile(std::move(unservedFile)) {}

  // Throws for a request it cannot answer (a malformed escape or range): the
  // server then answers 500 and calls failed().
  HttpAnswer handle(const HttpRequest& request) override;
  // The route's own headers (routeHeaders()), on the 500 as on every answer.
  std::vector<HttpHeader> failureHeaders(const HttpRequest& request) const override;
  // Logs "Error handling PATH (Nms): error".
  void failed(const HttpRequest& request, std::chrono::milliseconds elapsed, std::string_view error) noexcept override;

  const ServerLog& log() const { return m_log; }

 private:
  HttpAnswer dispatch(const HttpRequest& request) const;
  HttpAnswer serveDecryptAudio(const HttpRequest& request) const;

  ServerLog m_log;
  RouterSources m_sources;
  std::filesystem::path m_unservedFile;
};

}  // namespace lumbra
