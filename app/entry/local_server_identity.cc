/*
 * Picks the local server's TLS identity and reports on it in a separate call, because the identity
 * is loaded before the log sink is installed.
 */
#include "app/entry/local_server_identity.h"

#include <string>

#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "toolkit/log/logger.h"

namespace lumbra {

LocalIdentity loadLocalServerIdentity() {
  // Either setting alone selects this branch, so a build with only a certificate or only a key
  // goes to fromPem and does not fall back to a generated identity.
  if (!build::kTlsCertificatePem.empty() || !build::kTlsPrivateKeyPem.empty())
    return LocalIdentity::fromPem(std::string(build::kTlsCertificatePem), std::string(build::kTlsPrivateKeyPem));
  return LocalIdentity::loadOrCreate(appSupportDir());
}

void reportLocalServerIdentity(const LocalIdentity& identity) {
  if (identity.source() != LocalIdentity::Source::Generated) return;
  const Logger log("FileServer");
  if (!identity.replacedReason().empty()) log.warn("Local server identity replaced: " + identity.replacedReason());
  log.info("Local server identity created (SHA-256 " + identity.sha256Fingerprint() + ")");
  if (!identity.storeError().empty())
    log.error("Local server identity not stored, a new one is made at the next start", identity.storeError());
}

}  // namespace lumbra
