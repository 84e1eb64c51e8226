// libApp.so, loaded once and kept until the process ends.
//
// Loading it maps and relocates the web engine's libraries too, about a
// tenth of a second. It runs on a thread of its own from the moment the
// object exists, and whatever needs the library first waits for the load to
// end. Little of the main thread's start runs beside it: while a load is
// under way glibc holds the locks that starting a thread and opening a
// module take, and the main thread needs both within milliseconds (GDBus's
// worker thread for the session bus, gtk_init's look up of the program's own
// symbols). The thread costs nothing, and it lets the program's own work up
// to that point overlap the load.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

#include "protocol/app_abi.h"

namespace lumbra::runner {

class AppLibrary {
 public:
  // Starts loading the library and finding its entry; failure() says why it
  // did not.
  explicit AppLibrary(std::filesystem::path path);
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
  void load(const std::filesystem::path& path);
  void waitForLoad();

  // Written by the loader thread, read once it has been joined; declared
  // before it, so they exist when it starts.
  LumbraAppStartFn m_start = nullptr;
  LumbraAppWriteOutFn m_writeOut = nullptr;
  std::string m_failure;
  std::thread m_loader;
};

}  // namespace lumbra::runner
