// The look of the start-up screens (loading overlay, error screen, share-logs
// control): one style sheet for the display, plus a small dark-mode sheet that
// follows libadwaita's style manager. Colours that libadwaita already switches
// (window background and foreground) come from its named colours; the brand
// colours, which it does not know, switch with the dark sheet.
#pragma once

#include <gtk/gtk.h>

namespace lumbra {

// Installs both sheets on the default display once; later calls do nothing.
// Needs an initialised GTK (the screens call it from their constructors).
void ensureScreenStyle();

// A round badge (its shape comes from `cssClass`) holding one symbolic icon,
// centred across; the icon takes the badge's height.
GtkWidget* iconBadge(const char* cssClass, const char* iconName, int pixelSize);

}  // namespace lumbra
