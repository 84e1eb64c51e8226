// The frame around a payment page's web view, shared by the payment page and
// its popups: a header with a back control ("Back"), a lock symbol and the
// title, and a close control ("Cancel payment"); a thin progress bar under
// it; and, over the web view, the loading overlay or the error view with
// "Try again". render() shows what a PaymentPageModel says.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "app/web/payment_page_model.h"
#include "base/i18n.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class PaymentPageChrome {
 public:
  // English, as the code knows them; shown in the user's language.
  static constexpr const char* kBackTooltip = N_("Back");
  static constexpr const char* kCloseTooltip = N_("Cancel payment");
  static constexpr const char* kSecuredNote = N_("Secured · please don’t press back");
  static constexpr const char* kErrorTitle = N_("Couldn’t load the payment page");
  static constexpr const char* kErrorText =
      N_("Please check your internet connection and try again. No payment has been made yet.");
  static constexpr const char* kTryAgain = N_("Try again");

  struct Options {
    // Shown as they are (the caller looks up its own texts).
    std::string title;
    std::string loadingText;
    std::function<void()> onBack;  // back control, close control and back gestures
    std::function<void()> onTryAgain;
  };

  explicit PaymentPageChrome(Options options);
  ~PaymentPageChrome();
  PaymentPageChrome(const PaymentPageChrome&) = delete;
  PaymentPageChrome& operator=(const PaymentPageChrome&) = delete;

  GtkWidget* widget() const { return m_root.get(); }
  // Puts the web view under the overlays (once).
  void setWebView(GtkWidget* view);
  void render(const PaymentPageModel& model);

  // For tests and screenshots.
  GtkButton* backButton() const { return GTK_BUTTON(m_back); }
  GtkButton* closeButton() const { return GTK_BUTTON(m_close); }
  GtkButton* tryAgainButton() const { return GTK_BUTTON(m_tryAgain); }
  GtkLabel* titleLabel() const { return GTK_LABEL(m_title); }
  GtkWidget* progressBar() const { return m_progress; }
  GtkWidget* loadingOverlay() const { return m_loading; }
  GtkWidget* errorView() const { return m_error; }

 private:
  GtkWidget* buildHeader(const std::string& title);
  GtkWidget* buildLoading(const std::string& text);
  GtkWidget* buildError();
  void installBackGestures();
  void connectClicked(GtkWidget* button, std::function<void()>* action);

  Options m_options;
  gobject::GRef<GtkWidget> m_root;
  GtkWidget* m_back = nullptr;
  GtkWidget* m_close = nullptr;
  GtkWidget* m_title = nullptr;
  GtkWidget* m_progress = nullptr;
  GtkWidget* m_overlay = nullptr;
  GtkWidget* m_loading = nullptr;
  GtkWidget* m_error = nullptr;
  GtkWidget* m_tryAgain = nullptr;
  std::vector<gobject::SignalConnection> m_connections;
};

}  // namespace lumbra
