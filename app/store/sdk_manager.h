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
//
// Nothing downloaded is installed unchecked when there is something to check
// it against: with a publisher key, the archive's minisign signature, fetched
// from the bundle URL + ".minisig", must verify; the descriptor's "sha256"
// and "size" must match when given. A failed check installs nothing and
// keeps the copy on disk and its recorded tag, so the next start tries again.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/crypto/minisign.h"
#include "app/platform/net/app_dio.h"
#include "app/store/global_config.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra {

class LocalStorageService;

class SdkManager {
 public:
  // Installs into `storage`'s bundle area; `storage` outlives the manager.
  // `publisherKey` is a minisign public key (the Base64 line or the whole
  // .pub file); when it is not empty every archive must carry a valid
  // signature by it, and when it does not parse every archive is refused.
  // Empty, archives are installed without a signature.
  SdkManager(LocalStorageService& storage, std::string_view publisherKey);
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
  // The archive's signature file, parsed; or why there is none to check.
  async::Task<minisign::ParsedSignature> signature(const SdkBundle& bundle);
  // Checks `bytes` (handed back through it) against the signature and the
  // descriptor; logs the outcome. True when it may be installed.
  async::Task<bool> verify(const SdkBundle& bundle, std::vector<std::uint8_t>& bytes);
  async::Task<void> extract(std::filesystem::path dir, std::vector<std::uint8_t> bytes);

  struct InstallQueue {
    bool busy = false;
    std::deque<async::Completer<void>> waiting;
  };

  LocalStorageService& m_storage;
  // With a publisher key, either the key or why it does not parse.
  std::optional<minisign::ParsedPublicKey> m_publisherKey;
  AppDio m_client;
  // Installations per bundle directory: one runs, the others wait their turn.
  std::map<std::filesystem::path, InstallQueue> m_installs;
  bool m_lastFailureDiskFull = false;
};

}  // namespace lumbra
