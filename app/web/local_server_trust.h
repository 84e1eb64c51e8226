// The web view's trust in the local file server. Its certificate is
// self-signed; WebKit accepts exactly that certificate, for the loopback
// names only, and every other host keeps the normal checks. Without it the
// first load of a local page fails with a TLS error.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

namespace lumbra {

// Allows `certificate` (the local server's, without its key) in `session`
// for "localhost" and "127.0.0.1". Does nothing when either is missing.
void trustLocalServer(WebKitNetworkSession* session, GTlsCertificate* certificate);

}  // namespace lumbra
