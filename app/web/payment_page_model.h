// What a hosted payment page or one of its popups shows, and how the web
// view's load events change it: the loading overlay until the first page has
// loaded, the thin progress bar while a load is under way, the error view
// after a failed main-frame load, and the addresses that end the checkout.
// The pages (payment_web_view.h, payment_popup_page.h) forward WebKit's
// events here and draw from state(); the model itself needs no display.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/web/navigation_policy.h"

namespace lumbra {

struct PaymentPageState {
  bool finished = false;                 // the flow has its outcome (payment page only)
  bool webViewShown = false;             // the web view is part of the page
  std::optional<std::string> userAgent;  // none on this platform: the web view's default
  bool loaded = false;                   // the first page has loaded
  double progress = 0;                   // 0..1, for the progress bar
  bool errorShown = false;               // the error view replaces the loading overlay
  bool leaveDialogOpen = false;
};

class PaymentPageModel {
 public:
  // `finish` ends the flow of the payment page at the root of the chain.
  PaymentPageModel(PaymentPageRole role, std::function<void(const std::string& outcome)> finish);

  const PaymentPageState& state() const { return m_state; }
  PaymentPageRole role() const { return m_role; }

  bool progressVisible() const { return m_state.progress > 0 && m_state.progress < 1; }
  bool overlayVisible() const { return !m_state.errorShown && !m_state.loaded; }
  bool errorVisible() const { return m_state.errorShown; }

  void showWebView(std::optional<std::string> userAgent);
  void loadStarted(const std::string& url);
  // Estimated progress in percent (0..100).
  void progressChanged(int percent);
  // A main-frame load finished. WebKitGTK also reports a load that failed as
  // finished right after its failure; that report is not a finished page and
  // is ignored.
  void loadFinished(const std::string& url);
  void loadFailed(bool mainFrame, bool cancelled);
  // The error view's "Try again"; the page reloads its web view.
  void tryAgain();
  void markFinished() { m_state.finished = true; }

  // The leave flow's guard: true (and the dialog counts as open) unless a
  // dialog is already open or, on the payment page, the flow has finished.
  bool beginLeave();
  void endLeave() { m_state.leaveDialogOpen = false; }

 private:
  PaymentPageRole m_role;
  std::function<void(const std::string&)> m_finish;
  PaymentPageState m_state;
  bool m_failedSinceStart = false;
};

}  // namespace lumbra
