/*
 * Builds the list of document URLs and rewrites the query of a single URL. withQueryParams takes
 * the URL apart with GLib, decodes its query into an ordered list, lets the caller's parameters
 * overwrite or extend that list, then encodes it again and puts the URL back together. Strings
 * that GLib allocates are freed by GCharPtr or by hand, and parse errors leave as
 * std::runtime_error through fail().
 */
#include "app/store/config_mirrors.h"

#include <glib.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "lumbra/build_settings.h"
#include "toolkit/gobject/uri_ptr.h"

namespace lumbra {

namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

using gobject::UriPtr;

// With no extra characters allowed, "a&b=c" becomes "a%26b%3Dc", so a value cannot split into two
// parameters.
std::string escapeComponent(const std::string& text) {
  GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

[[noreturn]] void fail(GError* error, const char* fallback) {
  // Copied before g_clear_error frees the message.
  std::string reason = error ? error->message : fallback;
  g_clear_error(&error);
  throw std::runtime_error(reason);
}

}  // namespace

std::vector<std::string> defaultConfigMirrorUrls() {
  std::vector<std::string> urls;
  // kGlobalConfigPath starts with "/", so trailing slashes of the base are dropped to avoid "//"
  // in the result.
  for (auto base : build::kConfigMirrors) {
    while (base.ends_with('/')) base.remove_suffix(1);
    urls.push_back(std::string(base) + std::string(kGlobalConfigPath));
  }
  return urls;
}

std::string withQueryParams(std::string_view url, const QueryParams& params) {
  const std::string text(url);
  GError* error = nullptr;
  // The flag keeps the query percent-encoded here; decoded this early, a "%26" inside a value
  // would read as a separator.
  UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!uri) fail(error, "invalid URL");

  // Names in first-seen order; a repeated name keeps its place and the last value.
  QueryParams merged;
  std::map<std::string, std::size_t> index;
  auto put = [&](std::string name, std::string value) {
    // emplace changes nothing for a known name: "a=1&b=2" with the parameter a=3 gives a=3, b=2.
    auto [it, inserted] = index.emplace(name, merged.size());
    if (inserted)
      merged.emplace_back(std::move(name), std::move(value));
    else
      merged[it->second].second = std::move(value);
  };
  if (const char* query = g_uri_get_query(uri.get()); query && *query) {
    GUriParamsIter iter;
    // In form style "+" decodes to a space, which is written back as "%20".
    g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_WWW_FORM);
    char* name = nullptr;
    char* value = nullptr;
    while (g_uri_params_iter_next(&iter, &name, &value, &error)) {
      put(name, value ? value : "");
      g_free(name);
      g_free(value);
    }
    if (error) fail(error, "invalid query");
  }
  for (const auto& [name, value] : params) put(name, value);

  std::string query;
  for (const auto& [name, value] : merged) {
    if (!query.empty()) query += '&';
    query += escapeComponent(name);
    query += '=';
    query += escapeComponent(value);
  }
  UriPtr rebuilt(g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                             g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                             query.c_str(), g_uri_get_fragment(uri.get())));
  GCharPtr result(g_uri_to_string(rebuilt.get()));
  return result.get();
}

}  // namespace lumbra
