#include "runner/icon_theme_preload.h"

#include <gtk/gtk.h>

#include <string>

namespace lumbra::runner {

namespace {

struct Preload {
  GtkIconTheme* theme;
  std::string iconName;
};

gpointer lookUpOnce(gpointer data) {
  auto* preload = static_cast<Preload*>(data);
  // Look-ups may come from any thread once the theme exists: GTK holds the
  // theme's lock while it loads, so a look-up on the main thread meanwhile
  // waits for this one instead of loading the theme again.
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(preload->theme, preload->iconName.c_str(), nullptr, 16, 1,
                                                      GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
  if (icon) g_object_unref(icon);
  g_object_unref(preload->theme);
  delete preload;
  return nullptr;
}

}  // namespace

void preloadIconTheme(GdkDisplay* display, const char* iconName) {
  if (!display || !iconName) return;
  // The theme itself is made here: GTK sets it up on the main thread only.
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  auto* preload = new Preload{GTK_ICON_THEME(g_object_ref(theme)), iconName};
  GError* error = nullptr;
  GThread* thread = g_thread_try_new("icon-theme", &lookUpOnce, preload, &error);
  if (!thread) {
    g_clear_error(&error);
    g_object_unref(preload->theme);
    delete preload;
    return;
  }
  g_thread_unref(thread);
}

}  // namespace lumbra::runner
