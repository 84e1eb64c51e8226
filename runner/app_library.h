// libApp.so, loaded once and kept until the process ends.
#pragma once

#include <filesystem>
#include <string>

#include "protocol/app_abi.h"

namespace lumbra::runner {

class AppLibrary {
 public:
  // Loads the library and finds its entry; failure() says why it did not.
  explicit AppLibrary(const std::filesystem::path& path);
  AppLibrary(const AppLibrary&) = delete;
  AppLibrary& operator=(const AppLibrary&) = delete;
  // The library stays loaded: its code may still be referenced by GObjects
  // and callbacks until the very end of the process.
  ~AppLibrary() = default;

  bool loaded() const { return m_start != nullptr; }
  const std::string& failure() const { return m_failure; }

  // Calls the library's entry; false (with failure() set) when it refused.
  bool start(const LumbraHostApi& host);
  // The library's write-out before the process ends; null when not loaded.
  LumbraAppWriteOutFn writeOut() const { return m_writeOut; }

 private:
  LumbraAppStartFn m_start = nullptr;
  LumbraAppWriteOutFn m_writeOut = nullptr;
  std::string m_failure;
};

}  // namespace lumbra::runner
