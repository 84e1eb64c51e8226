// Which TLS identity the local server of this program has: the one the
// build gives, else this installation's own, made at its first start under
// the application support directory and reused on every later start.
#pragma once

#include "app/platform/net/local_identity.h"

namespace lumbra {

// build::kTlsCertificatePem and kTlsPrivateKeyPem when the build has them;
// else LocalIdentity::loadOrCreate(appSupportDir()). Generating a key takes
// a moment, once per installation. Throws when no identity can be had.
LocalIdentity loadLocalServerIdentity();

// Logs under "FileServer" what became of the installation's identity file
// (made, replaced, not stored); nothing for a given or a reused identity.
void reportLocalServerIdentity(const LocalIdentity& identity);

}  // namespace lumbra
