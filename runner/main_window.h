// The single main window: a header bar titled "Lumbra" with the primary menu,
// and below it the content area that the application library fills.
//
// The window opens with the size and state kept from the last start (a first
// start opens maximised). Maximising waits until the window is mapped: a
// Wayland compositor answers a toplevel that asks for the maximised state
// before its first configure with a size of 0 x 0 and then ends the program
// with a protocol error when the first frame has another size.
#pragma once

#include <adwaita.h>

#include <string_view>

#include "runner/window_state_store.h"

namespace lumbra::runner {

class MainWindow {
 public:
  static constexpr int kDefaultWidth = WindowGeometry::kDefaultWidth;
  static constexpr int kDefaultHeight = WindowGeometry::kDefaultHeight;
  // The primary menu button's icon, the first icon the window shows.
  static constexpr const char* kMenuIconName = "open-menu-symbolic";

  // The window belongs to the application (GTK keeps it in its window list
  // until it is closed); this object only points at it. `store`, when given,
  // must outlive this object; without it the window opens as on a first start.
  explicit MainWindow(GtkApplication* application, WindowStateStore* store = nullptr);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return m_window; }
  // A vertical GtkBox below the header bar.
  GtkWidget* content() const { return m_content; }
  // The primary menu's button in the header bar.
  GtkWidget* menuButton() const { return m_menuButton; }
  bool isOpen() const { return m_window != nullptr; }

  // Replaces the content with a page saying that the application could not start.
  void showStartFailure(std::string_view detail);
  // Shows the window (maximised once mapped, when it should open so) and
  // brings it to the front.
  void present();

 private:
  static void onMap(GtkWidget* widget, gpointer self);
  static void onDestroy(GtkWidget* widget, gpointer self);
  void keepGeometry();

  GtkWindow* m_window = nullptr;
  GtkWidget* m_content = nullptr;
  GtkWidget* m_menuButton = nullptr;
  WindowStateStore* m_store = nullptr;
  bool m_maximizeWhenMapped = false;
  gulong m_mapHandler = 0;
  gulong m_destroyHandler = 0;
};

}  // namespace lumbra::runner
