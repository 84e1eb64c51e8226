// Where the library looks for its message catalogues, and that it finds the
// build's German one by itself, without the program having bound anything.
#include "base/i18n.h"

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/shell_texts.h"
#include "app/ui/error_screen.h"

using namespace lumbra;
namespace fs = std::filesystem;

TEST(Catalogue, TheLibraryOfTheBuildTreeUsesTheBuildsCataloguesAndAnInstalledOneItsPrefixs) {
  const fs::path build = fs::temp_directory_path() / "catalogue-test-build";
  fs::create_directories(build / "app");
  CatalogueLayout layout;
  layout.buildLibraryDir = build / "app";
  layout.buildLocaleDir = build / "po" / "locale";
  layout.installLibraryDir = "lib/x86_64-linux-gnu/lumbra";
  layout.installLocaleDir = "share/locale";
  layout.installPrefix = "/usr/local";

  const struct {
    fs::path binary;
    fs::path expected;
  } cases[] = {
      {build / "app" / "libApp.so", build / "po" / "locale"},
      {build / "app" / "." / "libApp.so", build / "po" / "locale"},
      {"/usr/lib/x86_64-linux-gnu/lumbra/libApp.so", "/usr/share/locale"},
      {"/opt/lumbra/lib/x86_64-linux-gnu/lumbra/libApp.so", "/opt/lumbra/share/locale"},
      // Found nowhere: the configured prefix.
      {"", "/usr/local/share/locale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary.string());
    EXPECT_EQ(catalogueDirFor(c.binary, layout), c.expected);
  }

  layout.installLocaleDir = "/usr/share/locale";
  EXPECT_EQ(catalogueDirFor("/opt/lumbra/lib/lumbra/libApp.so", layout), "/usr/share/locale");
  layout.installLibraryDir = "/usr/lib/lumbra";
  layout.installLocaleDir = "share/locale";
  EXPECT_EQ(catalogueDirFor("/usr/lib/lumbra/libApp.so", layout), "/usr/local/share/locale");
  fs::remove_all(build);
}

// No program here: the library binds its catalogue on its first look-up. The
// C locale turns translations off; any UTF-8 locale with LANGUAGE picks one.
TEST(Catalogue, TheLibraryFindsItsGermanCatalogueByItself) {
  EXPECT_STREQ(translate(ErrorScreen::kTitle), "Something went wrong");  // the C locale of the test
  setenv("LANGUAGE", "de", 1);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_STREQ(translate(ErrorScreen::kTitle), "Etwas ist schiefgelaufen");
  EXPECT_EQ(translate(std::string(kRestartText)),
            "Die App konnte nicht geladen werden.\n\nBitte starten Sie die App neu. Wenn das Problem bestehen bleibt, "
            "wenden Sie sich an den Support.");
  // What the catalogue does not hold comes back as it is; "" is no look-up of the header.
  EXPECT_EQ(translate(std::string("Connection refused")), "Connection refused");
  EXPECT_STREQ(translate(""), "");
  unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, "C");
}
