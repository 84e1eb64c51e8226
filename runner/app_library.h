// libApp.so, loaded once and kept until the process ends.
//
// Loading it maps and relocates the web engine's libraries too, about a
// tenth of a second. It runs on a thread of its own from the moment the
// object exists, and whatever needs the library first waits for the load to
// end. While a library loads, glibc holds the locks that starting a thread
// and opening a module take, and the main thread needs both within
// milliseconds of its start (GDBus's worker thread for the session bus,
// gtk_init's look-up of the program's own symbols, GIO's and GTK's modules).
// Loaded in one go, the library kept the main thread waiting for the whole
// load, and GTK started after it. So the thread loads the libraries it needs
// one at a time first, each after those it needs, in the order the build
// wrote beside it (libApp.needed): the main thread then waits for one
// library at most, and its start runs beside the load.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/app_abi.h"

namespace lumbra::runner {

// The entries of a list of needed libraries that are loaded: its lines that
// are absolute paths, in order. Anything else is ignored, never handed to
// the loader's own search.
std::vector<std::string> neededLibraries(std::string_view list);

class AppLibrary {
 public:
  // Starts loading the library and finding its entry; failure() says why it
  // did not. `needed` lists the libraries to load before it, one absolute
  // path per line; with no such file, or with LD_LIBRARY_PATH set (the
  // user's own search order then decides), the library loads in one go.
  explicit AppLibrary(std::filesystem::path path, std::filesystem::path needed = {});
  AppLibrary(const AppLibrary&) = delete;
  AppLibrary& operator=(const AppLibrary&) = delete;
  // Waits for a load still under way. The library stays loaded: its code may
  // still be referenced by GObjects and callbacks until the very end of the
  // process.
  ~AppLibrary();

  // These wait for the load to end.
  bool loaded();
  const std::string& failure();

  // Calls the library's entry; false (with failure() set) when it refused.
  bool start(const LumbraHostApi& host);
  // The library's write-out before the process ends; null when not loaded.
  // Waits for the load to end too.
  LumbraAppWriteOutFn writeOut();

 private:
  void load(const std::filesystem::path& path, const std::filesystem::path& needed);
  void waitForLoad();

  // Written by the loader thread, read once it has been joined; declared
  // before it, so they exist when it starts.
  LumbraAppStartFn m_start = nullptr;
  LumbraAppWriteOutFn m_writeOut = nullptr;
  std::string m_failure;
  std::thread m_loader;
};

}  // namespace lumbra::runner
