// The header set that every answer of the local server carries, routed or
// not, so that pages of any origin can read the server's media and files.
#pragma once

#include <vector>

#include "app/server/http_exchange.h"

namespace lumbra {

// access-control-allow-origin "*", -allow-headers "Range", -allow-methods
// "GET, HEAD, OPTIONS", -expose-headers "Accept-Ranges, Content-Length,
// Content-Range", in that order.
const std::vector<HttpHeader>& corsHeaders();

}  // namespace lumbra
