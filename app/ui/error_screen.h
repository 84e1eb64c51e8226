// The error screen: shown alone when the shell has failed to start. A
// no-connection symbol in a round badge, "Something went wrong", the shell's
// error text (or a generic hint to check the connection), "Try Again" wired to
// the shell's retry, and the share-logs control under it.
//
// "Try Again" stays enabled while a retry runs: the boot's own guard ignores
// a second start.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/share_logs_button.h"
#include "base/i18n.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class ErrorScreen {
 public:
  // English, as the code knows them; shown in the user's language.
  static constexpr const char* kTitle = N_("Something went wrong");
  static constexpr const char* kDefaultMessage = N_("Please check your connection and try again.");
  static constexpr const char* kRetryLabel = N_("Try Again");

  struct Options {
    std::optional<std::string> message;
    std::function<void()> onRetry;
    ShareLogsButton::ExportFunction exportLogs;
  };

  explicit ErrorScreen(Options options);
  ~ErrorScreen();
  ErrorScreen(const ErrorScreen&) = delete;
  ErrorScreen& operator=(const ErrorScreen&) = delete;

  GtkWidget* widget() const { return m_root.get(); }
  GtkButton* retryButton() const { return GTK_BUTTON(m_retry); }
  ShareLogsButton& shareLogsButton() { return *m_shareLogs; }

  // The shell's texts are shown in the user's language; any other text as it is.
  void setMessage(std::optional<std::string> message);
  // The text under the title as shown.
  std::string shownMessage() const;

 private:
  static void onRetryClicked(GtkButton* button, gpointer data);

  std::function<void()> m_onRetry;
  std::unique_ptr<ShareLogsButton> m_shareLogs;
  gobject::GRef<GtkWidget> m_root;
  GtkWidget* m_text = nullptr;
  GtkWidget* m_retry = nullptr;
  gobject::SignalConnection m_retryClicked;
};

}  // namespace lumbra
