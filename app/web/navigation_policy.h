// The navigation policies of the shell's web views: which navigations go
// ahead, which are cancelled, and which mark the end of a checkout. They keep
// no state; what a decision sets off (the hand-back, finishing a payment,
// opening an intent link) goes through the hooks, so every rule can be
// checked without a web view.
//
//   NavigationDecision d = shellPolicy({url, isMainFrame});   // shell web page
//   NavigationDecision d = paymentPolicy({url, true}, PaymentPageRole::Popup, hooks);
//
// WebKit's decide-policy does not say which frame navigates;
// webkit_navigation.h bridges that before these run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumbra {

struct NavigationRequest {
  std::string url;  // as the web view gives it (empty when absent)
  bool isMainFrame = true;
};

enum class NavigationDecision { Allow, Cancel };

// Addresses of browser inspection tools (view-source:, the Web Inspector's
// own pages, other engines' developer tools), compared case-insensitively as
// prefixes of the whole URL. Opening them would show the page's code and
// state, so no web view of the shell navigates to them.
inline constexpr std::string_view kInspectionPrefixes[] = {
    "view-source:",         // page source of any URL
    "inspector:",           // the Web Inspector's own scheme
    "inspector-resource:",  // WebKitGTK's inspector user interface
    "web-inspector:",      "webkit://inspector", "webkit-inspector:",
    "devtools:",  // Chromium and Edge developer tools
    "chrome-devtools:",    "about:inspector",
    "about:devtools",  // Firefox developer tools pages
};
bool isInspectionAddress(std::string_view url);

// Lower-cased substrings that mark the end of a checkout.
inline constexpr std::string_view kPaymentEndPaths[] = {"/payment/process-payment-callback", "/order-confirmation",
                                                        "/checkout/failed"};
// The subset that already carries the outcome (a payment page finishes on it).
inline constexpr std::string_view kOutcomePaths[] = {"/order-confirmation", "/checkout/failed"};

bool containsPaymentEnd(std::string_view url);   // case-insensitive
bool containsOutcomePath(std::string_view url);  // case-insensitive

// Schemes a payment page may navigate to (exact, lower-cased); an empty
// scheme is allowed too.
inline constexpr std::string_view kPaymentPageSchemes[] = {"http", "https", "about", "data", "blob", "javascript"};

// The scheme of `url` as written before the first ":", lower-cased; empty
// when the text does not start with a valid scheme.
std::string urlScheme(std::string_view url);

struct ShellPolicyHooks {
  // Starts the hand-back of an intercepted payment end (not awaited); the
  // shell web page hands it to paymentRedirectHandBack (payment_outcome.h).
  std::function<void(const std::string& url)> handBack;
};

// The shell web page's policy: inspection addresses are cancelled (with a
// warning); a main-frame navigation to a payment end is cancelled and handed
// back; everything else is allowed.
NavigationDecision shellPolicy(const NavigationRequest& request, const ShellPolicyHooks& hooks);

enum class PaymentPageRole { PaymentPage, Popup };

struct PaymentPolicyHooks {
  // Finishes the flow of the payment page at the root of the chain.
  std::function<void(const std::string& outcome)> finish;
  // Opens an intent:// link outside the app (openIntentUrl, intent_url.h).
  std::function<void(const std::string& url)> openIntent;
};

// The policy of a hosted payment page and of its popups.
NavigationDecision paymentPolicy(const NavigationRequest& request, PaymentPageRole role,
                                 const PaymentPolicyHooks& hooks);

}  // namespace lumbra
