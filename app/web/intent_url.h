// intent:// links, which payment pages written for Android phones use to hand
// over to a banking or wallet app:
//
//   intent://pay?pa=x#Intent;scheme=upi;package=in.bank.app;S.browser_fallback_url=https%3A%2F%2Fbank.example;end
//
// On the desktop the target is opened outside the app: the app's own scheme
// when something handles it, otherwise the browser fallback, otherwise the
// package's store page.
#pragma once

#include <map>
#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

class UrlLauncher;

struct IntentUrl {
  std::string rest;                           // after "intent://", up to "#Intent;"
  std::map<std::string, std::string> params;  // the key=value pieces after "#Intent;"
};

// Splits an intent URL; throws std::invalid_argument when it is too short to
// hold "intent://" before its "#Intent;".
IntentUrl parseIntentUrl(const std::string& url);

// Opens the target of `url` (see above). Never throws: failures are logged
// as warnings under "PaymentWebView".
async::Task<void> openIntentUrl(std::string url, UrlLauncher& launcher);

}  // namespace lumbra
