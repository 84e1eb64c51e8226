#include "app/web/intent_url.h"

#include <glib.h>

#include <stdexcept>

#include "app/device/url_launcher.h"
#include "toolkit/gobject/uri_ptr.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("PaymentWebView");
constexpr std::string_view kPrefix = "intent://";
constexpr std::string_view kIntentMarker = "#Intent;";
constexpr const char* kStoreLink = "market://details?id=";

std::string param(const IntentUrl& intent, const char* key) {
  auto it = intent.params.find(key);
  return it == intent.params.end() ? std::string() : it->second;
}

std::string percentDecoded(const std::string& text) {
  // Null comes back for a broken escape such as "%zz" and for an escaped zero byte.
  gchar* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  if (!decoded) throw std::invalid_argument("Invalid percent-encoding in browser fallback URL: " + text);
  std::string result(decoded);
  g_free(decoded);
  return result;
}

void requireAbsoluteUrl(const std::string& url) {
  GError* error = nullptr;
  gobject::UriPtr parsed(
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), &error));
  if (!parsed) {
    std::string message = error ? error->message : "Invalid URL";
    g_clear_error(&error);
    throw std::invalid_argument(message);
  }
}

async::Task<void> openOrThrow(UrlLauncher& launcher, std::string url) {
  const bool opened = co_await launcher.openExternally(url);
  if (!opened) throw std::runtime_error("No application opened " + url);
}

}  // namespace

IntentUrl parseIntentUrl(const std::string& url) {
  const auto marker = url.find(kIntentMarker);
  const std::size_t end = marker == std::string::npos ? url.size() : marker;
  // Only lengths are compared, so the caller must pass a URL that begins with the prefix. In
  // "intent:#Intent;end" the marker is at 7, short of the 9 characters of the prefix, and this
  // throws.
  if (url.size() < kPrefix.size() || end < kPrefix.size()) throw std::invalid_argument("Malformed intent URL: " + url);
  IntentUrl intent;
  intent.rest = url.substr(kPrefix.size(), end - kPrefix.size());
  if (marker == std::string::npos) return intent;
  const std::string tail = url.substr(marker + kIntentMarker.size());
  std::size_t start = 0;
  while (start <= tail.size()) {
    const std::size_t semicolon = std::min(tail.find(';', start), tail.size());
    const std::string piece = tail.substr(start, semicolon - start);
    // The first equals sign splits the piece, so a value may contain more of them; a repeated key
    // keeps its last value.
    const auto equals = piece.find('=');
    // The closing "end" (and anything else without a key) carries no value.
    if (equals != std::string::npos && equals >= 1) intent.params[piece.substr(0, equals)] = piece.substr(equals + 1);
    start = semicolon + 1;
  }
  return intent;
}

async::Task<void> openIntentUrl(std::string url, UrlLauncher& launcher) {
  try {
    const IntentUrl intent = parseIntentUrl(url);
    if (const std::string scheme = param(intent, "scheme"); !scheme.empty()) {
      bool opened = false;
      try {
        opened = co_await launcher.openExternally(scheme + "://" + intent.rest);
      } catch (const std::exception&) {
        // The app for this scheme is not there: the fallbacks below apply.
      }
      // A false result and an exception both lead on to the fallbacks.
      if (opened) co_return;
    }
    if (const std::string fallback = param(intent, "S.browser_fallback_url"); !fallback.empty()) {
      const std::string target = percentDecoded(fallback);
      requireAbsoluteUrl(target);
      // If this fails the package is not tried; the exception goes to the handler below.
      co_await openOrThrow(launcher, target);
    } else if (const std::string package = param(intent, "package"); !package.empty()) {
      co_await openOrThrow(launcher, kStoreLink + package);
    }
  } catch (const std::exception& e) {
    kLog.warn(std::string("intent:// parse/launch failed: ") + e.what());
  }
}

}  // namespace lumbra
