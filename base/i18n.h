// The native side's texts in the user's language, from the build's message
// catalogue (the gettext domain of the build settings):
//
//   gtk_button_new_with_label(_("Try Again"));
//   // Marked where it is written, looked up where it is shown:
//   static constexpr const char* kTitle = N_("Something went wrong");
//   gtk_label_set_text(label, translate(kTitle));
//
// Every text stays English in the code, in state and in the log; only what
// reaches the screen is looked up. A text the catalogue does not know (an
// error from elsewhere) comes back as it is.
//
// The catalogue is bound on the first look-up, to the directory that belongs
// to where this code was loaded from (catalogueDirFor), so that whoever loads
// the library gets the same texts: the program, or a test without it. The
// locale is the process's own to set (the program's main, or gtk_init).
#pragma once

#include <filesystem>
#include <string>

namespace lumbra {

// `text` in the user's language; "" stays "" (gettext would give the
// catalogue's header for it).
const char* translate(const char* text);
std::string translate(const std::string& text);

// Where the pieces of a build lie, for catalogueDirFor.
struct CatalogueLayout {
  std::filesystem::path buildLibraryDir;  // where the build puts the library
  std::filesystem::path buildLocaleDir;   // where the build puts the catalogues
  // Relative to the prefix (or absolute): the library's and the catalogues' directories once installed.
  std::filesystem::path installLibraryDir;
  std::filesystem::path installLocaleDir;
  std::filesystem::path installPrefix;  // for absolute install directories
};

// The catalogue directory for code loaded from the file `binary`: the
// build's catalogues for the library in the build tree; else the installed
// catalogues of the prefix the library lies under. An installed library never
// looks into the build tree.
std::filesystem::path catalogueDirFor(const std::filesystem::path& binary, const CatalogueLayout& layout);

}  // namespace lumbra

#define _(text) ::lumbra::translate(text)
#define N_(text) text
