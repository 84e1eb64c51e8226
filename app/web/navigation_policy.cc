/*
 * Decides by URL text alone whether a web view may navigate. Both policies turn inspection
 * addresses away first and then look for the end of a checkout, which counts only in the main
 * frame. The shell page stops on every payment end, while a payment page stops only on paths that
 * carry an outcome and then filters by scheme. Effects run through hooks before the decision is
 * returned, and an unset hook changes no decision.
 */
#include "app/web/navigation_policy.h"

#include <algorithm>

#include "app/web/payment_outcome.h"
#include "base/ascii.h"
#include "toolkit/async/task.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kShellLog("AppShell");
const Logger kPaymentLog("PaymentWebView");

// Only the URL is lower-cased here, so the needles must already be lower-case or they can never
// match.
template <std::size_t N>
bool containsAny(std::string_view url, const std::string_view (&needles)[N]) {
  const std::string lower = asciiLower(url);
  return std::any_of(std::begin(needles), std::end(needles),
                     [&lower](std::string_view needle) { return lower.find(needle) != std::string::npos; });
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool isInspectionAddress(std::string_view url) {
  const std::string lower = asciiLower(url);
  return std::any_of(std::begin(kInspectionPrefixes), std::end(kInspectionPrefixes),
                     [&lower](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool containsPaymentEnd(std::string_view url) { return containsAny(url, kPaymentEndPaths); }

bool containsOutcomePath(std::string_view url) { return containsAny(url, kOutcomePaths); }

std::string urlScheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(url[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return asciiLower(url.substr(0, colon));
}

NavigationDecision shellPolicy(const NavigationRequest& request, const ShellPolicyHooks& hooks) {
  if (isInspectionAddress(request.url)) {
    kShellLog.warn("Blocked inspection address: " + request.url);
    return NavigationDecision::Cancel;
  }
  if (!request.isMainFrame || !containsPaymentEnd(request.url)) return NavigationDecision::Allow;
  kShellLog.info("Intercepted payment redirect, handling in-app: " + request.url);
  if (hooks.handBack) hooks.handBack(request.url);
  return NavigationDecision::Cancel;
}

NavigationDecision paymentPolicy(const NavigationRequest& request, PaymentPageRole role,
                                 const PaymentPolicyHooks& hooks) {
  // Comes before the outcome check, so an inspection prefix around an outcome URL cannot finish
  // the payment.
  if (isInspectionAddress(request.url)) return NavigationDecision::Cancel;
  if (request.isMainFrame && containsOutcomePath(request.url)) {
    kPaymentLog.info(std::string(role == PaymentPageRole::Popup ? "Detected payment outcome URL (popup): "
                                                                : "Detected payment outcome URL: ") +
                     request.url);
    if (hooks.finish) hooks.finish(outcomeQuery(request.url));
    return NavigationDecision::Cancel;
  }
  const std::string scheme = urlScheme(request.url);
  if (scheme.empty() || std::find(std::begin(kPaymentPageSchemes), std::end(kPaymentPageSchemes), scheme) !=
                            std::end(kPaymentPageSchemes))
    return NavigationDecision::Allow;
  // Any other unlisted scheme, "tel" for example, is cancelled without a hook being called.
  if (scheme == "intent" && hooks.openIntent) hooks.openIntent(request.url);
  return NavigationDecision::Cancel;
}

}  // namespace lumbra
