// Owning a widget from C++: a new widget is floating, and the first container
// it joins would take that reference. Sinking it makes the reference ours, so
// the widget lives as long as the owning object whatever happens to its parent.
#pragma once

#include <gtk/gtk.h>

#include "toolkit/gobject/gref.h"

namespace lumbra {

inline gobject::GRef<GtkWidget> ownWidget(GtkWidget* floating) {
  return gobject::GRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(floating)));
}

}  // namespace lumbra
