#include "toolkit/webview/origin.h"

#include <glib.h>

#include <array>
#include <utility>

#include "base/ascii.h"

namespace lumbra::webview {
namespace {

constexpr std::array<std::pair<std::string_view, int>, 5> kDefaultPorts{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

// Schemes whose documents never share an origin with anything, even when the
// URI names a host.
constexpr std::array<std::string_view, 4> kOpaqueSchemes{"file", "data", "about", "javascript"};

bool isDefaultPort(std::string_view scheme, int port) {
  for (const auto& [name, number] : kDefaultPorts)
    if (name == scheme) return number == port;
  return false;
}

bool isOpaqueScheme(std::string_view scheme) {
  for (std::string_view name : kOpaqueSchemes)
    if (name == scheme) return true;
  return false;
}

std::optional<std::string> tupleOrigin(const std::string& uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  const std::string scheme = asciiLower(g_uri_get_scheme(parsed));
  const char* rawHost = g_uri_get_host(parsed);
  if (isOpaqueScheme(scheme) || !rawHost || !*rawHost) return std::nullopt;
  const std::string host = asciiLower(rawHost);
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string origin = scheme;
  origin += "://";
  if (ipv6) origin += '[';
  origin += host;
  if (ipv6) origin += ']';
  const int port = g_uri_get_port(parsed);
  if (port >= 0 && !isDefaultPort(scheme, port)) {
    origin += ':';
    origin += std::to_string(port);
  }
  return origin;
}

}  // namespace

std::optional<std::string> originOf(std::string_view uri) {
  std::string text(uri);
  // A NUL inside would make GLib see a shorter URI than the caller has.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  constexpr std::string_view kBlob = "blob:";
  if (text.size() > kBlob.size() && g_ascii_strncasecmp(text.c_str(), kBlob.data(), kBlob.size()) == 0) {
    auto inner = tupleOrigin(text.substr(kBlob.size()));
    if (inner && (inner->starts_with("http://") || inner->starts_with("https://"))) return inner;
    return std::nullopt;
  }
  return tupleOrigin(text);
}

bool sameOrigin(std::string_view a, std::string_view b) {
  auto left = originOf(a);
  return left && left == originOf(b);
}

std::optional<std::string> callerOrigin(std::string_view frameUri, std::string_view securityOrigin) {
  // A serialised origin is itself a URI without a path; "null" parses as none.
  auto fromUri = originOf(frameUri);
  if (!fromUri || fromUri != originOf(securityOrigin)) return std::nullopt;
  return fromUri;
}

}  // namespace lumbra::webview
