/*
 * Turns a WebKit policy decision into a NavigationRequest, puts it to the policy and settles the
 * decision with the answer. Each path that settles it returns TRUE; FALSE leaves it untouched for
 * WebKit.
 */
#include "app/web/webkit_navigation.h"

namespace lumbra {

namespace {

std::string uriOrEmpty(const char* uri) { return uri ? uri : ""; }

}  // namespace

std::optional<NavigationRequest> navigationRequestOf(WebKitWebView* view, WebKitPolicyDecision* decision,
                                                     WebKitPolicyDecisionType type) {
  // The type tells which class the decision has, so it is checked before either cast.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return std::nullopt;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    return NavigationRequest{uriOrEmpty(webkit_uri_request_get_uri(request)), true};
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  NavigationRequest request{uriOrEmpty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))),
                            false};
  // With the view on page A, a request for A counts as main frame and one for B does not. The
  // empty check matters because a view without a URI also reads as empty and would match.
  request.isMainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                        (!request.url.empty() && request.url == uriOrEmpty(webkit_web_view_get_uri(view)));
  return request;
}

gboolean applyNavigationPolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               const NavigationPolicy& policy) {
  auto request = navigationRequestOf(view, decision, type);
  if (!request) return FALSE;
  if (policy(*request) == NavigationDecision::Cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Allowed: a response still goes through WebKit's own choice between
  // showing and downloading it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  webkit_policy_decision_use(decision);
  return TRUE;
}

bool isCancelledLoad(const GError* error) {
  if (!error) return false;
  // Codes are only unique within their domain, so both are compared. A null error is not a
  // cancellation, which lets ShellWebPage report it as an unknown error.
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

}  // namespace lumbra
