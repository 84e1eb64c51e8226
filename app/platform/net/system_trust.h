// The system's certificate authorities as a GTlsDatabase for the shell's own
// HTTPS clients, verified with OpenSSL against the hashed certificate
// directory (/etc/ssl/certs, or SSL_CERT_DIR); where the system keeps its
// authorities only as one bundle file, against that bundle, read once.
//
// GIO's default database (glib-networking's GnuTLS one) parses the whole CA
// bundle, some 20 ms, when it is made, and again for every TLS connection
// it serves, on the thread that opens the connection: the main loop. This one
// reads nothing when made and, when a chain is verified, only the
// authorities that the chain names, which OpenSSL then keeps.
//
//   g_object_set(session, "tls-database", systemTrust(), nullptr);
#pragma once

#include <gio/gio.h>

#include <string>

#include "toolkit/gobject/gref.h"

namespace lumbra {

// The process's database of the system's authorities (made at the first call).
GTlsDatabase* systemTrust();

// A database of the authorities in `directory` alone (hashed PEM files, as
// c_rehash or openssl rehash makes them), for tests.
gobject::GRef<GTlsDatabase> trustOfDirectory(const std::string& directory);
// A database of the authorities in the PEM bundle `file`, for tests.
gobject::GRef<GTlsDatabase> trustOfBundle(const std::string& file);

}  // namespace lumbra
