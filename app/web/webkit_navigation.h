// Runs a navigation policy (navigation_policy.h) from WebKit's decide-policy
// signal.
//
// WebKitGTK's navigation decisions do not say which frame navigates (there is
// no is-main-frame on WebKitNavigationAction). What is known for certain:
// - a new-window decision is for the main frame of the new window;
// - when the request's URI is already the view's URI, the main frame is
//   navigating (a load the shell started, or a main-frame redirect: WebKit
//   updates the view's URI before it asks about the redirect target);
// - a response decision tells whether it is the main frame's main resource.
// Any other navigation is decided as an embedded frame's first, and decided
// again, with the exact answer, when its response arrives. Rules for the main
// frame (the end of a checkout) therefore still apply to it, only after the
// request has gone out; all other rules (blocked addresses, schemes, intent
// links) do not depend on the frame and apply before.
//
//   g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
//   gboolean onDecidePolicy(WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
//     return applyNavigationPolicy(v, d, t, [](const NavigationRequest& r) { return shellPolicy(r); });
//   }
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>

#include "app/web/navigation_policy.h"

namespace lumbra {

using NavigationPolicy = std::function<NavigationDecision(const NavigationRequest&)>;

// The request as the policy sees it, or nothing when this decision is left to
// WebKit (a response for an embedded frame).
std::optional<NavigationRequest> navigationRequestOf(WebKitWebView* view, WebKitPolicyDecision* decision,
                                                     WebKitPolicyDecisionType type);

// Applies `policy`; the return value is the signal handler's (TRUE when the
// decision was taken here, FALSE to leave it to WebKit's default).
gboolean applyNavigationPolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               const NavigationPolicy& policy);

// A load that was cancelled rather than failed: stopped, replaced by another
// navigation, or refused by a policy (WebKit reports a response refused by
// decide-policy as a failed load).
bool isCancelledLoad(const GError* error);

}  // namespace lumbra
