// Where the program finds libApp.so and the web process extension.
//
// Installed: <prefix>/bin/Lumbra next to <prefix>/<libdir>/lumbra/libApp.so and
// <prefix>/<libdir>/lumbra/webext/. Started from the build tree: the build's
// own app/ and webext/ directories. An installed program never looks into the
// build tree: a library path baked in at build time may point anywhere later.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumbra::runner {

struct InstallLayout {
  std::filesystem::path libraryDir;       // holds libApp.so
  std::filesystem::path webExtensionDir;  // holds the web process extension
  // The message catalogues (<dir>/<language>/LC_MESSAGES/<domain>.mo).
  std::filesystem::path localeDir;
  // A directory with a compiled settings schema; empty: the system's.
  std::filesystem::path settingsSchemaDir;
  bool fromBuildTree = false;

  std::filesystem::path appLibrary() const { return libraryDir / "libApp.so"; }
  // The libraries it needs, in the order they are loaded (the build writes it).
  std::filesystem::path appLibraryNeeds() const { return libraryDir / "libApp.needed"; }

  // For the program at `executable`; `buildRunnerDir` is where the build puts
  // it, `buildLibraryDir` and `buildWebExtensionDir` where the build puts the
  // others, `installLibDir` the library directory relative to the prefix
  // (or absolute).
  static InstallLayout forExecutable(const std::filesystem::path& executable,
                                     const std::filesystem::path& buildRunnerDir,
                                     const std::filesystem::path& buildLibraryDir,
                                     const std::filesystem::path& buildWebExtensionDir, std::string_view installLibDir);
  // For this process, with the directories of this build (the build tree's
  // catalogues and settings schema too).
  static InstallLayout detect();
};

}  // namespace lumbra::runner
