/*
 * Builds the list once, on the first call, and returns a reference to that same unchanging copy to
 * callers on any thread.
 */
#include "app/server/cors_headers.h"

namespace lumbra {

const std::vector<HttpHeader>& corsHeaders() {
  static const std::vector<HttpHeader> kHeaders{
      {"access-control-allow-origin", "*"},
      {"access-control-allow-headers", "Range"},
      {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
      {"access-control-expose-headers", "Accept-Ranges, Content-Length, Content-Range"},
  };
  return kHeaders;
}

}  // namespace lumbra
