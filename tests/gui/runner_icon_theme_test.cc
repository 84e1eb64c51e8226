// The icon theme loaded ahead on a thread of its own: look-ups on the main
// thread, while that load runs and after it, find the icons they find
// without it.
#include "runner/icon_theme_preload.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "runner/main_window.h"

using namespace lumbra::runner;

namespace {

// The name of the icon the theme found for `name`, "" for none.
std::string foundName(GtkIconTheme* theme, const char* name) {
  GtkIconPaintable* icon =
      gtk_icon_theme_lookup_icon(theme, name, nullptr, 16, 1, GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
  if (!icon) return "";
  const char* found = gtk_icon_paintable_get_icon_name(icon);
  std::string result = found ? found : "";
  g_object_unref(icon);
  return result;
}

TEST(IconThemePreload, LookUpsOnTheMainThreadFindTheIconsDuringAndAfterTheLoad) {
  gtk_init();
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  // Neither starts anything.
  preloadIconTheme(nullptr, MainWindow::kMenuIconName);
  preloadIconTheme(display, nullptr);

  preloadIconTheme(display, MainWindow::kMenuIconName);
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  // At once, while the other thread may hold the theme; then a name it never
  // looked up, and one no theme has.
  EXPECT_EQ(foundName(theme, MainWindow::kMenuIconName), MainWindow::kMenuIconName);
  EXPECT_EQ(foundName(theme, "window-close-symbolic"), "window-close-symbolic");
  EXPECT_EQ(foundName(theme, "lumbra-no-such-icon"), "image-missing");
  // A second preload of a loaded theme changes nothing either.
  preloadIconTheme(display, "lumbra-no-such-icon");
  EXPECT_EQ(foundName(theme, MainWindow::kMenuIconName), MainWindow::kMenuIconName);
}

}  // namespace
