// The share-logs control of the loading overlay and the error screen. Idle it
// reads "Share logs" beside a share symbol; busy it shows a spinner and
// "Preparing…" and is disabled. A press runs the injected export (normally the
// log export, which packs the log directory and hands it to the user) and
// reports its outcome as a brief message under the button for four seconds.
// A failure reads "Could not share logs: " and the export's error, which is a
// sentence for the learner (the export logs the technical reason).
//
// The button's accessible name is what it reads, in the user's language; a
// button with a child of its own has none otherwise and is announced by its
// type.
//
// A press while busy does nothing. The export may outlive this object (the
// screen can be replaced while it runs): it then finishes without touching
// anything, and no message or state change is applied.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/i18n.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class ShareLogsButton {
 public:
  // Gives true once the logs were handed over, false when there was nothing to share.
  using ExportFunction = std::function<async::Task<bool>()>;

  static constexpr async::Duration kMessageDuration = std::chrono::seconds(4);
  // English, as the code knows them; shown in the user's language.
  static constexpr const char* kIdleText = N_("Share logs");
  static constexpr const char* kBusyText = N_("Preparing…");
  static constexpr const char* kNoLogsMessage = N_("No logs available to share.");
  // Translators: followed by a sentence that says what went wrong.
  static constexpr const char* kFailurePrefix = N_("Could not share logs: ");
  static constexpr const char* kUnavailableText = N_("Log sharing is not available.");

  explicit ShareLogsButton(ExportFunction exportLogs);
  ~ShareLogsButton();
  ShareLogsButton(const ShareLogsButton&) = delete;
  ShareLogsButton& operator=(const ShareLogsButton&) = delete;

  // The control (button and message slot); the owner places it in its layout.
  GtkWidget* widget() const { return m_root.get(); }
  GtkButton* button() const { return GTK_BUTTON(m_button.get()); }

  bool busy() const { return m_busy == Busy::Yes; }
  std::string label() const;
  // The brief message on screen, if any.
  const std::optional<std::string>& message() const { return m_message; }

  // What a click does.
  void press();

 private:
  enum class Busy { No, Yes };
  enum class Outcome { Shared, NothingToShare, Failed };

  static async::Task<void> runExport(ExportFunction exportLogs, std::weak_ptr<ShareLogsButton*> self);
  void finishExport(Outcome outcome, const std::string& error);
  void setBusy(Busy busy);
  void showMessage(std::string text);
  void hideMessage();

  ExportFunction m_export;
  Busy m_busy = Busy::No;
  std::optional<std::string> m_message;
  async::Timer m_messageTimer;
  // Expires with this object; a running export checks it before acting.
  std::shared_ptr<ShareLogsButton*> m_alive;

  gobject::GRef<GtkWidget> m_root;
  gobject::GRef<GtkWidget> m_button;
  GtkWidget* m_icon = nullptr;
  GtkWidget* m_spinner = nullptr;
  GtkWidget* m_label = nullptr;
  GtkWidget* m_toast = nullptr;
  gobject::SignalConnection m_clicked;
};

}  // namespace lumbra
