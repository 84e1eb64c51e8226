// The library's start: what the program hands over, and the one call that
// starts the application inside the program's window.
//
// app_entry.cc receives the program's C hand-over (protocol/app_abi.h),
// installs the native messenger (native_channels.h) and then calls
// startApplication once, on the UI thread, before the window is shown.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace lumbra {

struct AppHostContext {
  GtkApplication* application = nullptr;  // the running AdwApplication
  GtkWindow* window = nullptr;            // the main window
  // A vertical GtkBox below the window's header bar: the application appends
  // its root widget here (and lets it expand).
  GtkWidget* content = nullptr;
  // Where libApp.so was loaded from; the web process extension lies in "webext" below it.
  std::filesystem::path libraryDir;
};

// Builds the UI into host.content and starts the application. Exceptions
// escaping it make the program report that the library failed to start.
void startApplication(const AppHostContext& host);

// The process is about to end for `reason`: logs it, writes the log out and
// then calls `done` (at once when there is no application or no log yet).
void writeOutBeforeExit(std::string_view reason, std::function<void()> done);

}  // namespace lumbra
