#include "base/app_link_filter.h"

#include <glib.h>

namespace lumbra {

namespace {

bool hasControlOrSpace(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

constexpr GUriFlags kEncodedHost = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);

// A host name as RFC 3986 writes one (letters, digits, "-._~", "%", the
// sub-delimiters), or an IP literal (GLib drops its brackets). GLib's own
// check lets "@" through: it splits the authority at the first one, so the
// rest of a user name would pass for the host.
bool isHostText(std::string_view host) {
  for (unsigned char c : host) {
    const bool allowed = g_ascii_isalnum(c) ||
                         std::string_view("-._~%!$&'()*+,;=:").find(static_cast<char>(c)) != std::string_view::npos;
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> AppLinkFilter::refusal(std::string_view text) const {
  if (text.empty()) return "empty";
  if (text.size() > kMaximumLength) return "longer than " + std::to_string(kMaximumLength) + " bytes";
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return "not UTF-8";
  if (hasControlOrSpace(text)) return "has spaces or control codes";
  const std::string owned(text);
  // Strict RFC 3986 syntax: what passes here parses the same way everywhere
  // the link goes next.
  if (!g_uri_is_valid(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return "not an absolute URI";
  gchar* scheme = g_uri_parse_scheme(owned.c_str());
  // A scheme is made of letters, digits, "+", "-" and "." only, so it is safe
  // to log.
  std::string found = scheme ? scheme : "";
  g_free(scheme);
  if (g_ascii_strcasecmp(found.c_str(), m_scheme.c_str()) != 0) {
    return "scheme \"" + found + "\" is not \"" + m_scheme + "\"";
  }
  GUri* uri = g_uri_parse(owned.c_str(), kEncodedHost, nullptr);
  const bool hostOk = uri && (!g_uri_get_host(uri) || isHostText(g_uri_get_host(uri)));
  if (uri) g_uri_unref(uri);
  if (!hostOk) return "its host is no host name";
  return std::nullopt;
}

std::string AppLinkFilter::describe(std::string_view link) {
  const std::string owned(link);
  // GLib decodes a host unless it is told the host is no DNS name: decoded, a
  // "%0A" in it would start a log line of the link's own.
  GUri* uri = g_uri_parse(owned.c_str(), kEncodedHost, nullptr);
  if (!uri) return "?";
  std::string text = g_uri_get_scheme(uri);
  text += ":";
  if (const char* host = g_uri_get_host(uri)) {
    text += "//";
    text += host;
  }
  g_uri_unref(uri);
  return text;
}

}  // namespace lumbra
