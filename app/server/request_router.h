// How the local file server answers one request: the methods it takes, the
// route table in the order it is tried, file answers with byte ranges, and
// /decrypt-audio. Runs on the server threads; everything it reads from the
// rest of the application goes through thread-safe accessors of its sources
// (LocalStorageService::filePath/resolveDownloadedFile, StreamSessions).
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <functional>

#include "app/server/server_log.h"

namespace lumbra {

class LocalStorageService;
class StreamSessions;

// What the routes read: the store's areas and the media stream sessions.
struct RouterSources {
  const LocalStorageService& storage;
  const StreamSessions& streams;
};

class RequestRouter {
 public:
  // No route serves `unservedFile` (the server's own identity file, which
  // lies in the data directory that "/__custom/" reaches), whatever path or
  // link leads to it.
  RequestRouter(ServerLog log, RouterSources sources, std::filesystem::path unservedFile = {})
      : m_log(std::move(log)), m_sources(sources), m_unservedFile(std::move(unservedFile)) {}

  // Answers msg. `abortConnection` ends the connection under a response that
  // cannot be finished (a file that fails after its headers went out).
  void handle(SoupServerMessage* msg, const char* path, GHashTable* query, std::function<void()> abortConnection) const;

  const ServerLog& log() const { return m_log; }

 private:
  void dispatch(SoupServerMessage* msg, std::string_view path, GHashTable* query,
                std::function<void()>& abortConnection) const;
  void serveDecryptAudio(SoupServerMessage* msg, GHashTable* query, std::function<void()>& abortConnection) const;

  ServerLog m_log;
  RouterSources m_sources;
  std::filesystem::path m_unservedFile;
};

}  // namespace lumbra
