// Makes the web bundles of the global configuration available on disk, so the
// local file server can serve them and the shell starts even offline.
//
// A bundle is a zip archive at remoteCdnUrl + remotePath. It is downloaded
// only when the server's entity tag differs from the one recorded after the
// last download ("sdk-etag-" + id in the global area), when the server sends
// no entity tag, or when its main file is missing; never because the server
// cannot be reached. Decoding and writing run on a background worker; the new
// content replaces the old one only once it is complete. Logs under
// "SdkManager".
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/net/app_dio.h"
#include "app/store/global_config.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra {

class LocalStorageService;

class SdkManager {
 public:
  // Installs into `storage`'s bundle area; `storage` outlives the manager.
  explicit SdkManager(LocalStorageService& storage);
  SdkManager(const SdkManager&) = delete;
  SdkManager& operator=(const SdkManager&) = delete;

  // True when the bundle's main file is on disk at the end (fresh or cached).
  // Never throws.
  async::Task<bool> ensure(SdkBundle bundle);
  // ensure for each bundle, one after the other, in list order.
  async::Task<void> ensureAll(std::vector<SdkBundle> bundles);
  // Whether the last ensure that gave false failed because the disk is full
  // (the error screen then says so instead of blaming the connection).
  bool lastFailureWasDiskFull() const { return m_lastFailureDiskFull; }

  // The bundle's directory inside "static-sdk-assets": the last piece of its
  // local path. Absent when that piece is empty, "." or "..": such a bundle
  // has no directory of its own, and the area itself must never be replaced.
  std::optional<std::filesystem::path> bundleDir(const SdkBundle& bundle) const;
  // The main file inside the bundle directory; absent like bundleDir, or
  // when the main file's path has a "." or ".." piece.
  std::optional<std::filesystem::path> mainFile(const SdkBundle& bundle) const;

 private:
  struct ServerTag {
    bool answered = false;  // the HEAD request got an answer below 400
    std::optional<std::string> tag;
  };
  async::Task<ServerTag> serverTag(const SdkBundle& bundle);
  async::Task<std::optional<std::string>> localTag(const SdkBundle& bundle);
  async::Task<std::optional<std::vector<std::uint8_t>>> download(const SdkBundle& bundle);
  async::Task<void> extract(std::filesystem::path dir, std::vector<std::uint8_t> bytes);

  struct InstallQueue {
    bool busy = false;
    std::deque<async::Completer<void>> waiting;
  };

  LocalStorageService& m_storage;
  AppDio m_client;
  // Installations per bundle directory: one runs, the others wait their turn.
  std::map<std::filesystem::path, InstallQueue> m_installs;
  bool m_lastFailureDiskFull = false;
};

}  // namespace lumbra
