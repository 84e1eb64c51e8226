// The library's screens in German, from the catalogue the build compiles
// into <build>/po/locale, with no program around to bind it: the library
// binds its catalogue itself. LANGUAGE picks the language; the locale only
// has to be a UTF-8 one (C.UTF-8 is on every machine), since the C locale
// turns translations off.
#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/platform/log/log_export.h"
#include "app/shell/shell_texts.h"
#include "app/ui/error_screen.h"
#include "app/ui/loading_overlay.h"
#include "app/ui/share_logs_button.h"
#include "app/web/payment_page_chrome.h"
#include "app/web/payment_page_model.h"
#include "app/web/payment_web_view.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using ::testing::Contains;
using ::testing::IsSupersetOf;

namespace {

// Every text the labels under `widget` show, shown or not yet.
void collectTexts(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  // The walk also goes into the child widgets a button is built from, so the text on a button
  // counts as a label here. That is how the tests below find "Erneut versuchen" among the
  // collected texts.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collectTexts(child, out);
  }
}
std::vector<std::string> textsOf(GtkWidget* widget) {
  std::vector<std::string> texts;
  collectTexts(widget, texts);
  return texts;
}

// Gives back `expected` when the label property matches and GTK's account of the actual value when
// it does not, so a failing EXPECT_EQ prints what the widget really says.
std::string accessibleLabel(GtkWidget* widget, const std::string& expected) {
  char* other =
      gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
  // Copied before the g_free below, which accepts the null that a match leaves in `other`.
  std::string value = other ? other : expected;
  g_free(other);
  return value;
}

// The error is taken by value so that it lives in the coroutine's own frame, whenever the body
// runs.
async::Task<bool> failingExport(std::string error) {
  throw std::runtime_error(error);
  // Not reached, but it makes this function a coroutine: the exception then goes into the task and
  // comes out where the task is awaited, not at the call.
  co_return false;
}

class LibraryInGerman : public ::testing::Test {
 protected:
  // The variables have to be set before gtk_init, which reads them. LC_ALL overrides the other
  // locale settings of the machine, and LANGUAGE then selects German within that UTF-8 locale.
  static void SetUpTestSuite() {
    g_setenv("LC_ALL", "C.UTF-8", TRUE);
    g_setenv("LANGUAGE", "de", TRUE);
    g_setenv("GTK_A11Y", "test", TRUE);
    gtk_init();  // takes the locale from the environment
    adw_init();
  }
  async::ScopedFakeClock m_clock;
};

}  // namespace

TEST_F(LibraryInGerman, TheErrorScreenShowsTheShellsTextsInGerman) {
  const struct {
    // What the screen is given, in the source language or absent, and the German text it must show
    // for it.
    std::optional<std::string> message;
    std::string shown;
  } cases[] = {
      {std::string(kRestartText),
       "Die App konnte nicht geladen werden.\n\nBitte starten Sie die App neu. Wenn das Problem bestehen bleibt, "
       "wenden Sie sich an den Support."},
      {std::string(kConnectionText),
       "Die App konnte nicht geladen werden.\n\nBitte prüfen Sie Ihre Internetverbindung und versuchen Sie es "
       "erneut. Wenn das Problem bestehen bleibt, wenden Sie sich an den Support."},
      {std::string(kSecurityText),
       "Diese Kopie der App hat die Sicherheitsprüfung nicht bestanden und kann nicht starten.\n\nBitte "
       "installieren Sie sie erneut aus der offiziellen Quelle."},
      {std::string("No config available. Check your internet connection."),
       "Keine Konfiguration verfügbar. Bitte prüfen Sie Ihre Internetverbindung."},
      {std::nullopt, "Bitte prüfen Sie Ihre Verbindung und versuchen Sie es erneut."},
      // Not a text of ours: shown as it is.
      {std::string("HTTP 503 from the mirror"), "HTTP 503 from the mirror"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.value_or("(none)"));
    // The export is not run in this test: only the button's label is looked at.
    ErrorScreen screen({c.message, [] {}, [] { return failingExport(kArchiveFailedText); }});
    EXPECT_EQ(screen.shownMessage(), c.shown);
    EXPECT_THAT(textsOf(screen.widget()),
                IsSupersetOf({"Etwas ist schiefgelaufen", "Erneut versuchen", "Protokolle teilen"}));
    EXPECT_EQ(accessibleLabel(GTK_WIDGET(screen.shareLogsButton().button()), "Protokolle teilen"), "Protokolle teilen");
  }
}

TEST_F(LibraryInGerman, ShareLogsSpeaksGermanWhileBusyAndWhenItFails) {
  ShareLogsButton share([] { return failingExport(kArchiveFailedText); });
  EXPECT_EQ(share.label(), "Protokolle teilen");
  share.press();
  async::drainLoop();
  // The task throws the untranslated constant, yet both the lead-in and the reason are expected in
  // German. With value_or a missing message fails as a mismatch instead of throwing.
  EXPECT_EQ(share.message().value_or(""),
            "Protokolle konnten nicht geteilt werden: Das Protokollarchiv konnte nicht geschrieben werden.");

  // An export that ends with false, without an exception, gets a text of its own and no failure
  // lead-in.
  ShareLogsButton nothing([]() -> async::Task<bool> { co_return false; });
  nothing.press();
  async::drainLoop();
  EXPECT_EQ(nothing.message().value_or(""), "Es gibt keine Protokolle zum Teilen.");
}

TEST_F(LibraryInGerman, TheLoadingOverlayAndThePaymentPageSpeakGerman) {
  LoadingOverlay overlay({{false, true}, [] {}, [] { return failingExport("unused"); }});
  EXPECT_EQ(overlay.messageText(), "Alles wird vorbereitet …");

  // These two texts are translated here, by the caller; the remaining ones expected below are not
  // passed in.
  PaymentPageChrome chrome(
      {translate(PaymentWebView::kDefaultTitle), translate(PaymentWebView::kLoadingText), [] {}, [] {}});
  PaymentPageModel model(PaymentPageRole::PaymentPage, [](const std::string&) {});
  model.loadFailed(true, false);
  chrome.render(model);
  // The loading text and the failure text are expected together, because labels are collected
  // whether visible or not.
  EXPECT_THAT(textsOf(chrome.widget()),
              IsSupersetOf({"Sichere Zahlung", "Sichere Zahlung wird geladen …", "Gesichert · bitte nicht zurückgehen",
                            "Die Zahlungsseite konnte nicht geladen werden", "Erneut versuchen"}));
  EXPECT_EQ(accessibleLabel(GTK_WIDGET(chrome.backButton()), "Zurück"), "Zurück");
  EXPECT_EQ(accessibleLabel(GTK_WIDGET(chrome.closeButton()), "Zahlung abbrechen"), "Zahlung abbrechen");
}
