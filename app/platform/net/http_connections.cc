#include "app/platform/net/http_connections.h"

#include <gio/gio.h>

#include <string>

#include "lumbra/build_settings.h"

namespace lumbra {

namespace {

// The system's trust list, which the first HTTPS request of the session needs,
// takes GnuTLS about 25 ms to parse (the distribution's CA bundle, read twice).
// Read here on one of GLib's worker threads, it is ready by the time the
// configuration is fetched, instead of being parsed on the main thread between
// the window's first frame and the request. The backend keeps the database.
void loadTrustListInBackground() {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer, GCancellable*) {
    GTlsDatabase* database = g_tls_backend_get_default_database(g_tls_backend_get_default());
    if (database) g_object_unref(database);
  });
  g_object_unref(task);
}

}  // namespace

HttpConnections::HttpConnections() {
  // The trailing blank makes libsoup append its own product token.
  const std::string agent = "Lumbra/" + std::string(build::kAppVersion) + " ";
  m_session = gobject::GRef<SoupSession>::adopt(soup_session_new_with_options("max-conns", 64, "max-conns-per-host", 16,
                                                                              "timeout", 0u, "idle-timeout", 60u,
                                                                              "user-agent", agent.c_str(), nullptr));
  loadTrustListInBackground();
}

}  // namespace lumbra
