#include "app/web/payment_outcome.h"

#include <glib.h>

#include <memory>

#include "app/platform/net/app_dio.h"
#include "app/shell/app_shell.h"
#include "base/ascii.h"
#include "toolkit/gobject/uri_ptr.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kHelpersLog("WebViewHelpers");
const Logger kShellLog("AppShell");

// The callback gets longer to connect than the bridge's requests: it runs
// once, after the user paid, and giving up early loses the confirmation.
constexpr auto kCallbackConnectTimeout = std::chrono::seconds(25);
constexpr auto kCallbackReceiveTimeout = std::chrono::seconds(60);

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

using gobject::UriPtr;

constexpr auto kParseFlags =
    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT);

// Absolute URLs as they are; anything else as a reference relative to a
// placeholder base, so that a bare path still has a path and a query.
UriPtr parseUrlOrReference(const std::string& url) {
  if (GUri* absolute = g_uri_parse(url.c_str(), kParseFlags, nullptr)) return UriPtr(absolute);
  UriPtr base(g_uri_parse("http://relative.invalid/", kParseFlags, nullptr));
  return UriPtr(g_uri_parse_relative(base.get(), url.c_str(), kParseFlags, nullptr));
}

struct QueryValues {
  std::string ids;
  std::string amount;
};

// Throws std::invalid_argument when the query's encoding is broken.
QueryValues confirmationValues(GUri* uri) {
  QueryValues values;
  const char* query = g_uri_get_query(uri);
  if (!query || !*query) return values;
  GError* error = nullptr;
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, &error);
  if (!params) {
    std::string message = error ? error->message : "invalid query";
    g_clear_error(&error);
    throw std::invalid_argument(message);
  }
  if (auto* ids = static_cast<const char*>(g_hash_table_lookup(params, "ids"))) values.ids = ids;
  if (auto* amount = static_cast<const char*>(g_hash_table_lookup(params, "totalOrderAmount"))) values.amount = amount;
  g_hash_table_unref(params);
  return values;
}

}  // namespace

std::string encodeUriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool keep =
        g_ascii_isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string outcomeQuery(std::string_view url) {
  if (url.empty()) {
    kHelpersLog.info("No post-payment redirect captured → treating as failed");
    return kOutcomeFailed;
  }
  const std::string text(url);
  UriPtr uri = parseUrlOrReference(text);
  if (!uri) return kOutcomeFailed;
  if (!contains(asciiLower(g_uri_get_path(uri.get())), "order-confirmation")) {
    kHelpersLog.info("Redirect is not order-confirmation (" + text + ") → failed");
    return kOutcomeFailed;
  }
  QueryValues values;
  try {
    values = confirmationValues(uri.get());
  } catch (const std::invalid_argument&) {
    return kOutcomeFailed;
  }
  std::string outcome = "vl_pay_status=success";
  if (!values.ids.empty()) outcome += "&vl_order_ids=" + encodeUriComponent(values.ids);
  if (!values.amount.empty()) outcome += "&vl_order_amount=" + encodeUriComponent(values.amount);
  return outcome;
}

async::Task<std::optional<std::string>> finalizePaymentCallback(std::string url) {
  std::unique_ptr<AppDio> client;
  try {
    client = std::make_unique<AppDio>(kCallbackConnectTimeout, kCallbackReceiveTimeout);
    HttpRequestOptions options;
    options.method = "GET";
    options.followRedirects = false;
    // The callback's answer is a redirect (or whatever the server makes of a
    // repeated call): every status is an answer here.
    options.validateStatus = acceptEveryStatus;
    HttpResponse response = co_await client->request(url, std::nullopt, std::move(options));
    std::optional<std::string> location = response.header("location");
    kShellLog.info("Payment callback finalized natively (status=" + std::to_string(response.status) +
                   ", location=" + location.value_or("null") + ")");
    client.reset();
    co_return location;
  } catch (const std::exception& e) {
    kShellLog.error("Payment callback finalize failed (order will reconcile server-side)", e);
  }
  co_return std::nullopt;
}

async::Task<void> paymentRedirectHandBack(std::weak_ptr<AppShell> weakShell, std::string url) {
  const std::string lower = asciiLower(url);
  std::optional<std::string> outcome;
  if (contains(lower, "process-payment-callback")) {
    std::optional<std::string> location = co_await finalizePaymentCallback(url);
    outcome = outcomeQuery(location.value_or(url));
  } else if (contains(lower, "/order-confirmation")) {
    outcome = outcomeQuery(url);
  } else if (contains(lower, "/checkout/failed")) {
    outcome = kOutcomeFailed;
  }

  // Looked up only now: the callback may have taken long enough for the
  // shell to have gone.
  auto shell = weakShell.lock();
  if (!shell || !shell->mounted()) co_return;
  auto config = shell->currentConfig();
  if (config && !config->sdks.empty())
    shell->launch(config->sdks.front(), outcome);
  else
    shell->reloadPage();
}

}  // namespace lumbra
