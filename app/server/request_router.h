// How the local file server answers one request: the methods it takes, the
// route table in the order it is tried, file answers with byte ranges, and
// /decrypt-audio. Runs on the server's threads, several requests at once;
// everything it reads from the rest of the application goes through
// thread-safe accessors of its sources (LocalStorageService::filePath and
// resolveDownloadedFile, StreamSessions).
#pragma once

#include <chrono>
#include <string_view>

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
  RequestRouter(ServerLog log, RouterSources sources) : m_log(std::move(log)), m_sources(sources) {}

  // Throws for a request it cannot answer (a malformed escape or range): the
  // server then answers 500 and calls failed().
  HttpAnswer handle(const HttpRequest& request) override;
  // Logs "Error handling PATH (Nms): error".
  void failed(const HttpRequest& request, std::chrono::milliseconds elapsed, std::string_view error) noexcept override;

  const ServerLog& log() const { return m_log; }

 private:
  HttpAnswer serveDecryptAudio(const HttpRequest& request) const;

  ServerLog m_log;
  RouterSources m_sources;
};

}  // namespace lumbra
