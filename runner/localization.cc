#include "runner/localization.h"

#include <glib/gi18n-lib.h>

#include <clocale>
#include <string>

#include "lumbra/build_settings.h"

namespace lumbra::runner {

void setUpLocalization(const std::filesystem::path& localeDir) {
  std::setlocale(LC_ALL, "");
  const std::string domain(build::kGettextDomain);
  bindtextdomain(domain.c_str(), localeDir.c_str());
  // Catalogues hold UTF-8, and so does everything GTK shows.
  bind_textdomain_codeset(domain.c_str(), "UTF-8");
  textdomain(domain.c_str());
}

}  // namespace lumbra::runner
