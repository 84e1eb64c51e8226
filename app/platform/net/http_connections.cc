#include "app/platform/net/http_connections.h"

#include <string>

#include "lumbra/build_settings.h"

namespace lumbra {

HttpConnections::HttpConnections() {
  // The trailing blank makes libsoup append its own product token.
  const std::string agent = "Lumbra/" + std::string(build::kAppVersion) + " ";
  m_session = gobject::GRef<SoupSession>::adopt(soup_session_new_with_options("max-conns", 64, "max-conns-per-host", 16,
                                                                              "timeout", 0u, "idle-timeout", 60u,
                                                                              "user-agent", agent.c_str(), nullptr));
}

}  // namespace lumbra
