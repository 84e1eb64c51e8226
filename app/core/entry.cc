// Stand-in start until the boot sequence takes over: shows that the library
// was loaded and reached the window.
#include "app/core/entry.h"

namespace lumbra {

void startApplication(const AppHostContext& host) {
  GtkWidget* label = gtk_label_new("Lumbra");
  gtk_widget_add_css_class(label, "title-1");
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  gtk_box_append(GTK_BOX(host.content), label);
}

}  // namespace lumbra
