/*
 * Works out the program's directories from where its executable lies. detect finds the running
 * executable and hands it to forExecutable together with the build's constants; that function
 * picks either the build tree's directories or ones derived from the install prefix. detect then
 * adds the two build-tree directories that forExecutable has no parameters for.
 */
#include "runner/install_layout.h"

#include <system_error>

#include "base/path_pieces.h"

namespace lumbra::runner {

namespace fs = std::filesystem;

namespace {}  // namespace

InstallLayout InstallLayout::forExecutable(const fs::path& executable, const fs::path& buildRunnerDir,
                                           const fs::path& buildLibraryDir, const fs::path& buildWebExtensionDir,
                                           std::string_view installLibDir) {
  InstallLayout layout;
  fs::path exeDir = canonicalOrLexical(executable).parent_path();
  // Both sides get the same normalisation before they are compared. An empty buildRunnerDir rules
  // the build tree out.
  if (!buildRunnerDir.empty() && exeDir == canonicalOrLexical(buildRunnerDir)) {
    layout.fromBuildTree = true;
    layout.libraryDir = buildLibraryDir;
    layout.webExtensionDir = buildWebExtensionDir;
    return layout;
  }
  fs::path libDir(installLibDir);
  // For /usr/bin/Lumbra and "lib/lumbra" the prefix is /usr, the library directory /usr/lib/lumbra
  // and the extension directory /usr/lib/lumbra/webext.
  fs::path prefix = exeDir.parent_path();
  layout.libraryDir = (libDir.is_absolute() ? libDir : prefix / libDir).lexically_normal();
  layout.webExtensionDir = layout.libraryDir / "webext";
  layout.localeDir = (prefix / LUMBRA_INSTALL_LOCALEDIR).lexically_normal();
  return layout;
}

// The library directory comes from the build directly: it is relative to
// the prefix, which the package may change from the configured one.
InstallLayout InstallLayout::detect() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the assumed path leads to the installed layout under /usr.
  InstallLayout layout = forExecutable(ec ? fs::path("/usr/bin/Lumbra") : exe, LUMBRA_BUILD_RUNNER_DIR,
                                       LUMBRA_BUILD_LIBDIR, LUMBRA_BUILD_WEBEXT_DIR, LUMBRA_INSTALL_LIBDIR);
  // An installed layout keeps settingsSchemaDir empty, which selects the system's schema.
  if (layout.fromBuildTree) {
    layout.localeDir = LUMBRA_BUILD_LOCALEDIR;
    layout.settingsSchemaDir = LUMBRA_BUILD_SCHEMADIR;
  }
  return layout;
}

}  // namespace lumbra::runner
