// The splash/loading overlay: fills its area with the theme's background and
// shows, in a centred column, the logo card, a thin progress bar, a rotating
// message and, after a slow start, the share-logs control. When the web
// application is ready it plays the exit (bar completes, the card flips to a
// check mark, the overlay fades) and then calls onDone.
//
// Plain inputs in, one callback out: the shell rebuilds the inputs from its
// state and removes the overlay from its stack in onDone. What is drawn comes
// from LoadingOverlayModel; this class only maps a sample onto widgets, once
// per frame while anything moves.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app/ui/loading_overlay_model.h"
#include "app/ui/share_logs_button.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class LoadingOverlay {
 public:
  static constexpr const char* kLogoResource = "/app/lumbra/assets/splash_logo.png";

  struct Options {
    LoadingOverlayModel::Inputs inputs;
    // Called once, when the exit has finished; the owner may destroy the overlay inside it.
    std::function<void()> onDone;
    ShareLogsButton::ExportFunction exportLogs;
    std::string logoResource = kLogoResource;
  };

  explicit LoadingOverlay(Options options);
  ~LoadingOverlay();
  LoadingOverlay(const LoadingOverlay&) = delete;
  LoadingOverlay& operator=(const LoadingOverlay&) = delete;

  // The overlay's root; the owner places it above the web page host (for
  // example as a GtkOverlay overlay) and removes it from there in onDone.
  GtkWidget* widget() const { return m_root.get(); }

  void setInputs(LoadingOverlayModel::Inputs inputs);
  void setReady(bool ready);
  void setContentAllowed(bool allowed);

  const LoadingOverlayModel& model() const { return *m_model; }
  ShareLogsButton& shareLogsButton() { return *m_shareLogs; }
  bool logoLoaded() const { return m_logoLoaded; }
  // What the widgets show (as last refreshed).
  std::string messageText() const;
  bool shareLogsShown() const;
  double barFraction() const;
  bool cardShowingBack() const;
  // Draws the model's state now; the frame clock calls this on every frame while it animates.
  void refresh();

 private:
  void build(const std::string& logoResource);
  GtkWidget* buildFront(const std::string& logoResource);
  GtkWidget* buildBack();
  void onModelChange();
  void ensureTicking();
  void showBar(double fraction);
  void stopTicking();
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);

  std::function<void()> m_onDone;
  std::unique_ptr<ShareLogsButton> m_shareLogs;
  bool m_logoLoaded = false;
  guint m_tickId = 0;

  gobject::GRef<GtkWidget> m_root;
  GtkWidget* m_column = nullptr;
  GtkWidget* m_card = nullptr;
  GtkWidget* m_bar = nullptr;
  GtkWidget* m_message = nullptr;
  GtkWidget* m_previousMessage = nullptr;
  GtkWidget* m_slowRevealer = nullptr;
  int m_shownMessage = -1;
  int m_shownPrevious = -1;

  // Declared last, so destroyed first: its timers stop before the widgets they update go.
  std::unique_ptr<LoadingOverlayModel> m_model;
};

}  // namespace lumbra
