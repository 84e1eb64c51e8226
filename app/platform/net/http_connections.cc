#include "app/platform/net/http_connections.h"

#include <gio/gio.h>

#include <string>

#include "app/platform/net/system_trust.h"
#include "lumbra/build_settings.h"

namespace lumbra {

HttpConnections::HttpConnections() {
  // The trailing blank makes libsoup append its own product token.
  const std::string agent = "Lumbra/" + std::string(build::kAppVersion) + " ";
  m_session = gobject::GRef<SoupSession>::adopt(soup_session_new_with_options("max-conns", 64, "max-conns-per-host", 16,
                                                                              "timeout", 0u, "idle-timeout", 60u,
                                                                              "user-agent", agent.c_str(), nullptr));
  // Not glib-networking's own database, which parses the whole CA bundle again
  // for each connection, on this thread (system_trust.h). Made GIO's default
  // too: libsoup sets a session's database on a connection only after GIO has
  // made the connection with the default one, and its parse.
  static const bool madeDefault = [] {
    g_tls_backend_set_default_database(g_tls_backend_get_default(), systemTrust());
    return true;
  }();
  (void)madeDefault;
  g_object_set(m_session.get(), "tls-database", systemTrust(), nullptr);
}

}  // namespace lumbra
