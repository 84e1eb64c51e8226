#include "app/server/route_headers.h"

#include <array>

namespace lumbra {

namespace {

constexpr std::array kUntrustedFileHeaders{
    HeaderField{"content-security-policy", "sandbox"},
    HeaderField{"x-content-type-options", "nosniff"},
};

// The same prefixes and exact path as the route table (request_router.cc).
bool servesUntrustedFiles(std::string_view path) {
  return path.starts_with("/__custom/") || path.starts_with("/downloaded-files/") || path == "/decrypt-audio";
}

}  // namespace

std::span<const HeaderField> routeHeaders(std::string_view path) {
  if (servesUntrustedFiles(path)) return kUntrustedFileHeaders;
  return {};
}

}  // namespace lumbra
