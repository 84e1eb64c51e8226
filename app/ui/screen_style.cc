/*
 * Styles the start-up screens through two CSS providers on the default display. The base sheet is
 * installed once and stays; the dark sheet holds only what differs and is added or removed as
 * libadwaita's dark setting changes. ensureScreenStyle() sets this up and applies the current
 * setting, after which the notify::dark handler keeps it in step through the same
 * applyDarkSheet(). iconBadge() builds a plain box and icon that get their round shape from a
 * class in the sheet.
 */
#include "app/ui/screen_style.h"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace lumbra {

namespace {

// Brand: the indigo shadow and warm light of the Lumbra mark. Neutral text
// sits at reduced opacity of the theme's foreground so it works on both
// backgrounds; the brand indigo is lifted in the dark sheet for contrast.
constexpr const char* kBaseSheet = R"css(
.lumbra-screen {
  background-color: @window_bg_color;
  color: @window_fg_color;
}
.lumbra-logo-card {
  background-color: #ffffff;
  border-radius: 30px;
  /* Blur radii stay at 30px or less: GTK 4.8's GL renderer draws larger
     blurs on a rounded box with visible seams. */
  box-shadow: 0 1px 2px rgba(24, 20, 64, 0.06),
              0 6px 18px rgba(24, 20, 64, 0.09),
              0 18px 30px -8px rgba(24, 20, 64, 0.16);
}
.lumbra-check-badge {
  min-width: 68px;
  min-height: 68px;
  border-radius: 999px;
  background-image: linear-gradient(135deg, #7c6cf5, #3d37b0);
  color: #ffffff;
  box-shadow: 0 4px 12px rgba(61, 55, 176, 0.30);
}
progressbar.lumbra-progress > trough {
  min-height: 4px;
  min-width: 0;
  border-radius: 999px;
  background-color: alpha(@window_fg_color, 0.09);
}
progressbar.lumbra-progress > trough > progress {
  min-height: 4px;
  border-radius: 999px;
  background-image: linear-gradient(90deg, #7c6cf5, #5443d8);
}
.lumbra-message {
  font-size: 15px;
  font-weight: 500;
  letter-spacing: 0.01em;
  color: alpha(@window_fg_color, 0.62);
}
button.lumbra-share-logs {
  min-height: 34px;
  padding: 0 16px;
  border-radius: 999px;
  font-weight: 600;
  font-size: 14px;
  color: #4b3dd0;
  background-color: alpha(#5443d8, 0.08);
}
button.lumbra-share-logs:hover { background-color: alpha(#5443d8, 0.14); }
button.lumbra-share-logs:active { background-color: alpha(#5443d8, 0.20); }
/* Busy rather than unavailable: libadwaita's half-opacity for disabled
   buttons would make "Preparing…" look switched off. */
button.lumbra-share-logs:disabled {
  filter: none;
  color: alpha(#4b3dd0, 0.72);
  background-color: alpha(#5443d8, 0.05);
}
button.lumbra-share-logs spinner { min-width: 16px; min-height: 16px; }
.lumbra-toast {
  min-height: 34px;
  padding: 0 16px;
  border-radius: 999px;
  background-color: rgba(30, 29, 38, 0.94);
  color: #ffffff;
  font-size: 14px;
  box-shadow: 0 4px 14px rgba(0, 0, 0, 0.18);
}
.lumbra-error-badge {
  min-width: 104px;
  min-height: 104px;
  border-radius: 999px;
  background-color: alpha(#5443d8, 0.10);
  color: #5443d8;
}
.lumbra-error-title {
  font-size: 26px;
  font-weight: 800;
  letter-spacing: -0.01em;
}
.lumbra-error-text {
  font-size: 15px;
  line-height: 1.45;
  color: alpha(@window_fg_color, 0.68);
}
button.lumbra-retry {
  min-height: 44px;
  min-width: 180px;
  padding: 0 28px;
  border-radius: 999px;
  font-size: 15px;
  font-weight: 700;
  color: #ffffff;
  background-image: linear-gradient(180deg, #6a5bef, #5443d8);
  box-shadow: 0 2px 6px rgba(84, 67, 216, 0.28);
}
button.lumbra-retry:hover { background-image: linear-gradient(180deg, #7566f2, #5d4ce0); }
button.lumbra-retry:active { background-image: linear-gradient(180deg, #5443d8, #4a3bc8); }
)css";

// Overrides for kBaseSheet under the same selectors; a property left out here keeps its base
// value, as the whole retry button does. In GTK a provider's priority outranks a selector's
// specificity, so the plain share-logs background here would also beat the base sheet's :hover.
// That is why :hover, :active and :disabled are repeated. A selector renamed in one sheet must be
// renamed in the other.
constexpr const char* kDarkSheet = R"css(
.lumbra-logo-card {
  box-shadow: 0 1px 2px rgba(0, 0, 0, 0.30),
              0 8px 28px rgba(0, 0, 0, 0.38);
}
button.lumbra-share-logs {
  color: #b3aaff;
  background-color: alpha(#8f83ff, 0.14);
}
button.lumbra-share-logs:hover { background-color: alpha(#8f83ff, 0.20); }
button.lumbra-share-logs:active { background-color: alpha(#8f83ff, 0.26); }
button.lumbra-share-logs:disabled {
  color: alpha(#b3aaff, 0.72);
  background-color: alpha(#8f83ff, 0.08);
}
progressbar.lumbra-progress > trough > progress {
  background-image: linear-gradient(90deg, #a397ff, #7c6cf5);
}
.lumbra-toast {
  background-color: rgba(250, 250, 252, 0.96);
  color: #1e1d26;
}
.lumbra-error-badge {
  background-color: alpha(#8f83ff, 0.16);
  color: #b3aaff;
}
)css";

// Null until ensureScreenStyle() creates it. Kept here because the signal handler must remove the
// same provider object that it added.
GtkCssProvider* g_darkSheet = nullptr;

void applyDarkSheet(AdwStyleManager* manager) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !g_darkSheet) return;
  // One step above the base sheet's priority, so the dark rules win where both set a property. At
  // a light start the provider was never added, and GTK ignores the removal.
  if (adw_style_manager_get_dark(manager))
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(g_darkSheet),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  else
    gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(g_darkSheet));
}

void onDarkChanged(AdwStyleManager* manager, GParamSpec*, gpointer) { applyDarkSheet(manager); }

}  // namespace

void ensureScreenStyle() {
  static bool installed = false;
  if (installed) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // Set only once a display exists, so a call made too early does not block a later one.
  installed = true;
  adw_init();  // the named colours and the style manager; harmless when already done

  // Both providers live as long as the process, like the display they style.
  GtkCssProvider* base = gtk_css_provider_new();
  gtk_css_provider_load_from_data(base, kBaseSheet, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(base),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Created before the handler is connected and applyDarkSheet() runs: while g_darkSheet is null,
  // that function returns without doing anything.
  g_darkSheet = gtk_css_provider_new();
  gtk_css_provider_load_from_data(g_darkSheet, kDarkSheet, -1);

  AdwStyleManager* manager = adw_style_manager_get_default();
  g_signal_connect(manager, "notify::dark", G_CALLBACK(onDarkChanged), nullptr);
  // The signal reports changes only, so a desktop that is already dark needs this first call.
  applyDarkSheet(manager);
}

// Returns a new box with a floating reference, which the caller places in a parent or takes
// ownership of. The class sets the minimum size, for example 68 by 68 px for lumbra-check-badge;
// an icon larger than that would stretch the badge.
GtkWidget* iconBadge(const char* cssClass, const char* iconName, int pixelSize) {
  GtkWidget* badge = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(badge, cssClass);
  // Without this a wide parent would stretch the badge and turn the circle into a pill.
  gtk_widget_set_halign(badge, GTK_ALIGN_CENTER);
  GtkWidget* icon = gtk_image_new_from_icon_name(iconName);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), pixelSize);
  // Without the expansion the box would give the icon only its own height, at the top of the
  // circle instead of in its middle.
  gtk_widget_set_vexpand(icon, TRUE);
  gtk_box_append(GTK_BOX(badge), icon);
  return badge;
}

}  // namespace lumbra
