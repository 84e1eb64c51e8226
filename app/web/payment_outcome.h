// The outcome of a checkout as the web application reads it: a query text
//
//   vl_pay_status=success&vl_order_ids=101%2C102&vl_order_amount=49.90
//
// whose "vl_pay_status" is "success", "failed" or "unverified"; and the shell
// web page's side of a checkout that ended inside it (the hand-back).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/async/task.h"

namespace lumbra {

class AppShell;

inline constexpr const char* kOutcomeFailed = "vl_pay_status=failed";
inline constexpr const char* kOutcomeUnverified = "vl_pay_status=unverified";

// encodeURIComponent: every byte but ASCII letters, digits and -_.!~*'() as
// %XX (upper-case hex) of its UTF-8 encoding.
std::string encodeUriComponent(std::string_view text);

// The outcome that an address at the end of a checkout stands for: success
// (with the order ids and amount of its query) for an order confirmation,
// failed for anything else. Relative references are accepted. Logs under
// "WebViewHelpers" why an address counts as failed.
std::string outcomeQuery(std::string_view url);

// Calls a payment callback from the shell itself, without following its
// redirect, so that the order is confirmed although the web view's navigation
// was cancelled. Gives the "location" the callback answered, or nothing (also
// on any failure, which is logged).
async::Task<std::optional<std::string>> finalizePaymentCallback(std::string url);

// The shell web page navigated to the end of a checkout (the navigation was
// cancelled): works out the outcome and relaunches the web application with
// it as the start URL's query, or reloads the page when no bundle is
// configured. Nothing happens when the shell has gone by then.
async::Task<void> paymentRedirectHandBack(std::weak_ptr<AppShell> shell, std::string url);

}  // namespace lumbra
