/*
 * Registers the certificate once per loopback name, since WebKit keeps such exceptions by host;
 * other spellings, such as ::1, get none.
 */
#include "app/web/local_server_trust.h"

#include <initializer_list>

namespace lumbra {

void trustLocalServer(WebKitNetworkSession* session, GTlsCertificate* certificate) {
  if (!session || !certificate) return;
  for (const char* host : {"localhost", "127.0.0.1"})
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host);
}

}  // namespace lumbra
