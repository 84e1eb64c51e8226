// The single main window: a header bar titled "Lumbra" with the primary menu,
// and below it the content area that the application library fills.
#pragma once

#include <adwaita.h>

#include <string_view>

namespace lumbra::runner {

class MainWindow {
 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 800;

  // The window belongs to the application (GTK keeps it in its window list
  // until it is closed); this object only points at it.
  explicit MainWindow(GtkApplication* application);

  GtkWindow* window() const { return m_window; }
  // A vertical GtkBox below the header bar.
  GtkWidget* content() const { return m_content; }
  bool isOpen() const { return m_window != nullptr; }

  // Replaces the content with a page saying that the application could not start.
  void showStartFailure(std::string_view detail);
  // Opens the window maximised (the first time) and brings it to the front.
  void present();

 private:
  static void onDestroy(GtkWidget* widget, gpointer self);

  GtkWindow* m_window = nullptr;
  GtkWidget* m_content = nullptr;
  bool m_presented = false;
};

}  // namespace lumbra::runner
