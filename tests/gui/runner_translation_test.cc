// The program's own texts come from its message catalogue: the German one the
// build compiles into <build>/po/locale, which the program started from the
// build tree binds. LANGUAGE picks the language; the locale only has to be a
// UTF-8 one (C.UTF-8 is on every machine), since the C locale turns
// translations off.
#include <adwaita.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumbra/build_settings.h"
#include "runner/localization.h"
#include "runner/main_window.h"
#include "support/spawned_program.h"

using namespace std::chrono_literals;
using lumbra::test::SpawnedProgram;

namespace {

const std::string kDomain(lumbra::build::kGettextDomain);

// Flattens the sections in order: a menu of two sections holding A and B gives {A, B}. An item
// that links to a section adds only that section's labels, and an item without a label adds
// nothing. Mnemonic underscores are kept.
std::vector<std::string> menuLabels(GMenuModel* model) {
  std::vector<std::string> labels;
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      for (const std::string& label : menuLabels(section)) labels.push_back(label);
      g_object_unref(section);
      continue;
    }
    gchar* label = nullptr;
    if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
      labels.push_back(label);
      g_free(label);
    }
  }
  return labels;
}

struct WindowTexts {
  std::vector<std::string> menu;
  std::string menuTooltip;
};

// All the work happens inside activate, where the texts are copied out as std::string because the
// window that owns them is gone before the run ends.
WindowTexts textsOfAWindow() {
  AdwApplication* app = adw_application_new("app.lumbra.TranslationTest", G_APPLICATION_NON_UNIQUE);
  WindowTexts texts;
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* application, gpointer data) {
                     auto* t = static_cast<WindowTexts*>(data);
                     lumbra::runner::MainWindow window(GTK_APPLICATION(application));
                     GtkMenuButton* button = GTK_MENU_BUTTON(window.menuButton());
                     t->menu = menuLabels(gtk_menu_button_get_menu_model(button));
                     const char* tooltip = gtk_widget_get_tooltip_text(window.menuButton());
                     t->menuTooltip = tooltip ? tooltip : "";
                     // GtkApplication keeps running while it has a window, so without this
                     // g_application_run would not return.
                     gtk_window_destroy(window.window());
                   }),
                   &texts);
  g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  return texts;
}

}  // namespace

TEST(Translation, TheGermanCatalogueOfTheBuildTreeTranslatesTheRunner) {
  // The environment is set before the localization that depends on it. Both variables stay set in
  // this process afterwards, and programs it starts would inherit them.
  g_setenv("LC_ALL", "C.UTF-8", TRUE);
  g_setenv("LANGUAGE", "de", TRUE);
  lumbra::runner::setUpLocalization(LUMBRA_BINARY_DIR "/po/locale");
  // gettext returns the message itself when it finds no translation, so only a catalogue that was
  // really loaded gives the German text.
  EXPECT_STREQ(g_dgettext(kDomain.c_str(), "_Quit"), "_Beenden");
  EXPECT_STREQ(g_dgettext(kDomain.c_str(), "Lumbra could not start"), "Lumbra konnte nicht starten");

  WindowTexts texts = textsOfAWindow();
  EXPECT_EQ(texts.menu, (std::vector<std::string>{"_Info zu Lumbra", "_Beenden"}));
  EXPECT_EQ(texts.menuTooltip, "Hauptmenü");
}

TEST(Translation, TheProgramSpeaksTheLanguageOfItsEnvironment) {
  const std::string shell = lumbra::test::binaryDir() + "/runner/Lumbra";
  struct Case {
    SpawnedProgram::Environment environment;
    std::string expected;
  };
  // LANGUAGE is a list tried from left to right, so "de_AT:de" still reaches German. French
  // expects the untranslated English text, and nullopt takes the variable away, whatever the test
  // process has set.
  const std::vector<Case> cases = {
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}}, "Die Version ausgeben und beenden"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de_AT:de"}}, "Die Version ausgeben und beenden"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fr"}}, "Print the version and exit"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", std::nullopt}}, "Print the version and exit"},
  };
  for (const Case& c : cases) {
    // Reads the second entry as LANGUAGE, so every case has to list LC_ALL first.
    SCOPED_TRACE(c.environment[1].second.value_or("(none)"));
    SpawnedProgram program({shell, "--help"}, c.environment);
    ASSERT_TRUE(program.waitForExit(30s));
    EXPECT_EQ(program.exitStatus(), 0);
    EXPECT_NE(program.output().find(c.expected), std::string::npos) << program.output();
  }
}
