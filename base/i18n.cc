/*
 * Looks texts up through gettext and binds the catalogue on first use. translate runs
 * bindCatalogue under a once flag; that finds the file this code was loaded from, and
 * catalogueDirFor picks the directory by comparing the file's place with the build's.
 */
#include "base/i18n.h"

#include <dlfcn.h>
#include <glib.h>
#include <libintl.h>

#include <mutex>
#include <system_error>

#include "base/path_pieces.h"
#include "lumbra/build_settings.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

// The file this code was loaded from (libApp.so), found through one of its
// own functions.
fs::path loadedFrom() {
  Dl_info info{};
  // An empty path stands for "unknown": catalogueDirFor then skips the build tree and the climb
  // from the library, and falls back to the configured prefix.
  if (dladdr(reinterpret_cast<void*>(&catalogueDirFor), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

CatalogueLayout thisBuild() {
  CatalogueLayout layout;
  layout.buildLibraryDir = LUMBRA_BUILD_APP_DIR;
  layout.buildLocaleDir = LUMBRA_BUILD_LOCALEDIR;
  layout.installLibraryDir = LUMBRA_INSTALL_LIBDIR;
  layout.installLocaleDir = LUMBRA_INSTALL_LOCALEDIR;
  layout.installPrefix = std::string(build::kInstallPrefix);
  return layout;
}

void bindCatalogue() {
  const std::string domain(build::kGettextDomain);
  const fs::path dir = catalogueDirFor(loadedFrom(), thisBuild());
  bindtextdomain(domain.c_str(), dir.c_str());
  // Catalogues hold UTF-8, and so does everything GTK shows.
  bind_textdomain_codeset(domain.c_str(), "UTF-8");
}

}  // namespace

fs::path catalogueDirFor(const fs::path& binary, const CatalogueLayout& layout) {
  const fs::path dir = canonicalOrLexical(binary).parent_path();
  if (!binary.empty() && !layout.buildLibraryDir.empty() && dir == canonicalOrLexical(layout.buildLibraryDir)) {
    return layout.buildLocaleDir;
  }
  if (layout.installLocaleDir.is_absolute()) return layout.installLocaleDir;
  fs::path prefix = layout.installPrefix;
  if (!binary.empty() && layout.installLibraryDir.is_relative()) {
    // <prefix>/<library dir>/libApp.so: one step up for each part of the
    // library directory.
    prefix = dir;
    // With "lib/app" and a library in /opt/x/lib/app, two steps up give /opt/x. A trailing slash
    // yields an empty part, which must not count as a step.
    for (const auto& part : layout.installLibraryDir) {
      if (!part.empty() && part != ".") prefix = prefix.parent_path();
    }
  }
  return (prefix / layout.installLocaleDir).lexically_normal();
}

const char* translate(const char* text) {
  if (!text || !*text) return text;
  static const std::string domain(build::kGettextDomain);
  static std::once_flag bound;
  std::call_once(bound, bindCatalogue);
  return g_dgettext(domain.c_str(), text);
}

// The inner call may return text's own buffer, so the result is copied into a new string.
std::string translate(const std::string& text) { return translate(text.c_str()); }

}  // namespace lumbra
