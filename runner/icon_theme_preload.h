// GTK loads a display's icon theme (every theme's index, every folder of
// icons, its own built-in icons) the first time an icon is looked up in it,
// on the thread that asks: about 12 ms here. The first to ask is the main
// window's header bar as the window is shown, which is when WebKit's web
// process waits for the main thread. Looked up once on a thread of its own
// while the window is built and the library starts, the theme is ready by
// then.
//
//   preloadIconTheme(gdk_display_get_default(), MainWindow::kMenuIconName);
#pragma once

#include <gdk/gdk.h>

namespace lumbra::runner {

// On the main thread, once GTK has started. Returns at once; the theme loads
// on a thread that ends when it has. Nothing happens without a display, or if
// no thread can be started (the first icon then loads it, as before).
void preloadIconTheme(GdkDisplay* display, const char* iconName);

}  // namespace lumbra::runner
