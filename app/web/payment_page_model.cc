/*
 * Turns load events into the state that the chrome draws, and calls m_finish when an address shows
 * that the flow is over. A load begins with loadStarted(), moves through progressChanged() and
 * ends in loadFinished() or loadFailed(). m_failedSinceStart carries a failure over to the finish
 * report that follows it, and the next start clears it.
 */
#include "app/web/payment_page_model.h"

#include <algorithm>

#include "app/web/payment_outcome.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("PaymentWebView");

// Lowers ASCII letters only, so the locale plays no part. The match may sit anywhere in the
// address, the query included.
bool containsCallback(const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  });
  return lower.find("payment-callback") != std::string::npos;
}

}  // namespace

PaymentPageModel::PaymentPageModel(PaymentPageRole role, std::function<void(const std::string&)> finish)
    : m_role(role), m_finish(std::move(finish)) {}

void PaymentPageModel::showWebView(std::optional<std::string> userAgent) {
  m_state.userAgent = std::move(userAgent);
  m_state.webViewShown = true;
}

void PaymentPageModel::loadStarted(const std::string& url) {
  m_failedSinceStart = false;
  if (containsOutcomePath(url)) {
    kLog.info(std::string(m_role == PaymentPageRole::Popup ? "Detected payment outcome URL (popup onLoadStart): "
                                                           : "Detected payment outcome URL (onLoadStart): ") +
              url);
    if (m_finish) m_finish(outcomeQuery(url));
    return;
  }
  m_state.errorShown = false;
  // Zero would hide the bar, so a later load starts at 5 percent.
  if (m_role == PaymentPageRole::PaymentPage && m_state.loaded) m_state.progress = 0.05;
}

void PaymentPageModel::progressChanged(int percent) {
  percent = std::clamp(percent, 0, 100);
  m_state.progress = percent / 100.0;
  // 99 gives 0.99 and leaves loaded alone; 100 lifts the loading overlay even before
  // loadFinished().
  if (percent > 99) m_state.loaded = true;
}

void PaymentPageModel::loadFinished(const std::string& url) {
  if (m_failedSinceStart) return;
  if (containsCallback(url)) {
    kLog.info(std::string(m_role == PaymentPageRole::Popup ? "Popup landed on payment callback → unverified: "
                                                           : "Landed on payment callback w/o redirect → unverified: ") +
              url);
    if (m_finish) m_finish(kOutcomeUnverified);
    return;
  }
  m_state.errorShown = false;
  m_state.progress = 1.0;
  m_state.loaded = true;
}

void PaymentPageModel::loadFailed(bool mainFrame, bool cancelled) {
  if (!mainFrame) return;
  m_failedSinceStart = true;
  // Ends both bar and loading overlay. A cancelled load leaves errorShown as it was.
  m_state.progress = 1.0;
  m_state.loaded = true;
  if (!cancelled) m_state.errorShown = true;
}

void PaymentPageModel::tryAgain() {
  m_state.errorShown = false;
  // Brings the loading overlay back over the page that failed.
  m_state.loaded = false;
  m_state.progress = 0;
}

bool PaymentPageModel::beginLeave() {
  if (m_state.leaveDialogOpen) return false;
  if (m_role == PaymentPageRole::PaymentPage && m_state.finished) return false;
  m_state.leaveDialogOpen = true;
  return true;
}

}  // namespace lumbra
