// What shows behind a web view with a transparent background: one colour
// the page chose, or nothing. Drawn as a colour node, so it holds no
// window-sized image and never uploads one.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace lumbra {

GtkWidget* pageBackdropNew();
// ARGB; nullopt paints nothing.
void pageBackdropSetColor(GtkWidget* backdrop, std::optional<std::uint32_t> argb);

}  // namespace lumbra
