// The root component: the shell's screen stack in the program's content
// area, rebuilt from the AppShell state on every change. Bottom to top:
//   - the shell web page, while the phase is not error and the host is shown;
//   - the loading overlay, while the phase is not error and it has not been
//     dismissed; a fresh one for every launch;
//   - the error screen, alone, while the phase is error;
//   - full-screen pages pushed by others (payment pages), above everything.
// The web page is destroyed when the error screen replaces it and created
// again by the next boot, so every boot starts with a new view and bridge.
//
//   ShellWindow root(shell, splash, window, makePage, [&] { return exportLogs(log, handOver); });
//   gtk_box_append(content, root.widget());
//   shell->initialise();
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/ui/share_logs_button.h"
#include "app/web/page_stack.h"
#include "toolkit/async/observable.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

class ErrorScreen;
class LoadingOverlay;
class ShellWebPage;
class SplashConfig;

class ShellWindow final : public PageStack {
 public:
  // Makes the shell web page of one boot (the composition root wires its bridge).
  using PageFactory = std::function<std::shared_ptr<ShellWebPage>()>;

  // `splash` outlives the window.
  ShellWindow(std::shared_ptr<AppShell> shell, SplashConfig& splash, GtkWindow* window, PageFactory makePage,
              ShareLogsButton::ExportFunction exportLogs);
  // Disposes the shell component.
  ~ShellWindow() override;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  GtkWidget* widget() const { return m_root.get(); }

  // PageStack
  void push(GtkWidget* page, const std::string& routeName) override;
  void remove(GtkWidget* page) override;
  GtkWindow* window() const override;

  // What is on screen now (null when absent).
  ShellWebPage* webPage() const { return m_page.get(); }
  LoadingOverlay* overlay() const { return m_overlay.get(); }
  ErrorScreen* errorScreen() const { return m_error.get(); }
  // Route names of the pushed pages, bottom first.
  std::vector<std::string> routes() const;

 private:
  void rebuild();
  void rebuildOnce();
  void showWebPage(bool shown);
  void showOverlay(bool shown);
  void showErrorScreen(bool shown);
  void retirePage();
  void onOverlayDone(int generation);
  static void onMap(GtkWidget* widget, gpointer self);
  static void onAfterPaint(GdkFrameClock* clock, gpointer self);

  std::shared_ptr<AppShell> m_shell;
  SplashConfig& m_splash;
  GtkWindow* m_window;
  PageFactory m_makePage;
  ShareLogsButton::ExportFunction m_exportLogs;
  int m_listener = 0;
  bool m_rebuilding = false;
  bool m_rebuildAgain = false;
  int m_splashListener = 0;

  gobject::GRef<GtkWidget> m_root;  // GtkOverlay: the shell layer, pushed pages above
  GtkWidget* m_layer = nullptr;     // GtkOverlay: the base, the loading overlay above
  GtkWidget* m_base = nullptr;      // GtkBox: the web page or the error screen

  std::shared_ptr<ShellWebPage> m_page;
  // A page that left the stack during one of its own WebKit signals is
  // destroyed once that signal is over.
  std::vector<std::shared_ptr<ShellWebPage>> m_retired;
  gobject::SourceId m_retireSource;

  std::unique_ptr<LoadingOverlay> m_overlay;
  // The launch the overlay belongs to; -1 while it covers a boot that has not
  // launched yet (it then carries on into that boot's first launch).
  int m_overlayLaunch = -1;
  int m_overlayGeneration = 0;

  std::unique_ptr<ErrorScreen> m_error;
  gobject::SourceId m_retrySource;

  struct Pushed {
    GtkWidget* page;
    std::string route;
  };
  std::vector<Pushed> m_pushed;

  gobject::SignalConnection m_mapped;
  gobject::SignalConnection m_afterPaint;
  bool m_firstFrameSeen = false;
};

}  // namespace lumbra
