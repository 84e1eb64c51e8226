// The origin of a URI, for deciding whether a caller is who it must be.
//
//   originOf("HTTPS://LocalHost:443/sdk/index.html") == "https://localhost"
//   originOf("http://127.0.0.1:8080/x")              == "http://127.0.0.1:8080"
//   originOf("https://localhost:8443@evil.example/") == "https://evil.example"
//   originOf("about:blank")                          == std::nullopt
//
// The origin is "scheme://host[:port]": scheme and host lower-cased, the
// scheme's default port left out, IPv6 hosts in brackets; user info, path,
// query and fragment play no part. URIs that have no such origin (relative or
// unparsable text, no host, about:, data:, javascript:, file:) give nullopt,
// which equals nothing, not even another nullopt. A blob: URI has the origin
// of the http(s) URI it wraps, as in browsers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::webview {

std::optional<std::string> originOf(std::string_view uri);

// True when both URIs have an origin and the two are equal.
bool sameOrigin(std::string_view a, std::string_view b);

// The origin a calling frame speaks for: that of its URI, provided the
// document's security origin as WebKit serialises it ("null" when opaque) is
// the same. A sandboxed document keeps the URI of its site but not its
// origin; a document without an origin of its own (about:blank, srcdoc) has
// none here either. nullopt equals nothing.
std::optional<std::string> callerOrigin(std::string_view frameUri, std::string_view securityOrigin);

}  // namespace lumbra::webview
