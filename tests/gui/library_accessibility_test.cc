// Every control of the library's screens has a name a screen reader can say:
// checked on the accessibility tree GTK builds (the GtkAccessible roles,
// properties and relations), not on what the widgets look like. GTK 4.8
// names a control by its label property or by the widgets it is labelled by;
// a button made with a label gets the property, but a button with a child of
// its own (an icon and a label in a box) has neither unless it is given one,
// and is announced by its type name ("GtkButton").
#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/error_screen.h"
#include "app/ui/loading_overlay.h"
#include "app/ui/share_logs_button.h"
#include "app/web/leave_payment_dialog.h"
#include "app/web/payment_page_chrome.h"
#include "app/web/payment_page_model.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

bool isControl(GtkAccessibleRole role) {
  switch (role) {
    case GTK_ACCESSIBLE_ROLE_BUTTON:
    case GTK_ACCESSIBLE_ROLE_CHECKBOX:
    case GTK_ACCESSIBLE_ROLE_LINK:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM:
    case GTK_ACCESSIBLE_ROLE_RADIO:
    case GTK_ACCESSIBLE_ROLE_SWITCH:
    case GTK_ACCESSIBLE_ROLE_TEXT_BOX:
    case GTK_ACCESSIBLE_ROLE_SEARCH_BOX: return true;
    default: return false;
  }
}

bool isNamed(GtkWidget* widget) {
  GtkAccessible* accessible = GTK_ACCESSIBLE(widget);
  return gtk_test_accessible_has_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL) ||
         gtk_test_accessible_has_relation(accessible, GTK_ACCESSIBLE_RELATION_LABELLED_BY);
}

struct Sweep {
  int controls = 0;
  std::vector<std::string> unnamed;
};

// Every control of the tree, shown or not yet: a control that appears later
// (the error view's "Try again", Share logs after a slow start) needs its
// name then.
void sweep(GtkWidget* widget, Sweep& out) {
  if (isControl(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)))) {
    ++out.controls;
    if (!isNamed(widget)) {
      std::string where = G_OBJECT_TYPE_NAME(widget);
      for (GtkWidget* p = gtk_widget_get_parent(widget); p; p = gtk_widget_get_parent(p)) {
        where = std::string(G_OBJECT_TYPE_NAME(p)) + " > " + where;
      }
      out.unnamed.push_back(where);
    }
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    sweep(child, out);
  }
}

// The label property's value is `expected` (GTK's test API says what it is
// otherwise).
std::string labelOf(GtkWidget* widget, const std::string& expected) {
  char* other =
      gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
  std::string value = other ? other : expected;
  g_free(other);
  return value;
}

async::Task<bool> neverExports() {
  async::Completer<bool> never;
  co_return co_await never.wait();
}

class LibraryAccessibility : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test tree keeps every property and relation set on a widget (the
    // test environment turns accessibility off otherwise).
    g_setenv("GTK_A11Y", "test", TRUE);
    gtk_init();
    adw_init();
  }
  void TearDown() override {
    if (m_window) gtk_window_destroy(GTK_WINDOW(m_window));
    async::drainLoop();
  }
  void show(GtkWidget* screen) {
    m_window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_window), 760, 560);
    gtk_window_set_child(GTK_WINDOW(m_window), screen);
    gtk_window_present(GTK_WINDOW(m_window));
    async::drainLoop();
  }
  GtkWidget* m_window = nullptr;
};

}  // namespace

TEST_F(LibraryAccessibility, TheErrorScreensControlsAndShareLogsAreNamed) {
  ErrorScreen screen({std::string("The app could not be loaded."), [] {}, [] { return neverExports(); }});
  show(screen.widget());
  Sweep found;
  sweep(screen.widget(), found);
  EXPECT_EQ(found.controls, 2) << "Try Again and Share logs";
  EXPECT_TRUE(found.unnamed.empty()) << ::testing::PrintToString(found.unnamed);
  EXPECT_EQ(labelOf(GTK_WIDGET(screen.retryButton()), "Try Again"), "Try Again");

  // Share logs says what it reads, also while it is busy.
  GtkWidget* share = GTK_WIDGET(screen.shareLogsButton().button());
  EXPECT_EQ(labelOf(share, "Share logs"), "Share logs");
  screen.shareLogsButton().press();
  EXPECT_EQ(labelOf(share, "Preparing…"), "Preparing…");
}

TEST_F(LibraryAccessibility, TheLoadingOverlaysShareLogsIsNamed) {
  LoadingOverlay overlay({{false, true}, [] {}, [] { return neverExports(); }});
  show(overlay.widget());
  Sweep found;
  sweep(overlay.widget(), found);
  EXPECT_EQ(found.controls, 1) << "Share logs, shown after a slow start";
  EXPECT_TRUE(found.unnamed.empty()) << ::testing::PrintToString(found.unnamed);
  EXPECT_EQ(labelOf(GTK_WIDGET(overlay.shareLogsButton().button()), "Share logs"), "Share logs");
}

TEST_F(LibraryAccessibility, ThePaymentPagesControlsAreNamed) {
  PaymentPageChrome chrome({"Secure Payment", "Loading secure payment…", [] {}, [] {}});
  PaymentPageModel model(PaymentPageRole::PaymentPage, [](const std::string&) {});
  model.loadFailed(true, false);
  chrome.render(model);
  show(chrome.widget());
  Sweep found;
  sweep(chrome.widget(), found);
  EXPECT_EQ(found.controls, 3) << "back, cancel and try again";
  EXPECT_TRUE(found.unnamed.empty()) << ::testing::PrintToString(found.unnamed);
  EXPECT_EQ(labelOf(GTK_WIDGET(chrome.backButton()), "Back"), "Back");
  EXPECT_EQ(labelOf(GTK_WIDGET(chrome.closeButton()), "Cancel payment"), "Cancel payment");
  EXPECT_EQ(labelOf(GTK_WIDGET(chrome.tryAgainButton()), "Try again"), "Try again");
}

TEST_F(LibraryAccessibility, TheLeavePaymentDialogsAnswersAreNamed) {
  show(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  auto answer = std::make_shared<std::optional<bool>>();
  async::spawn([](std::shared_ptr<std::optional<bool>> out, GtkWindow* parent) -> async::Task<void> {
    *out = co_await LeavePaymentDialog::ask(parent);
  }(answer, GTK_WINDOW(m_window)));
  async::drainLoop();
  GtkWindow* dialog = LeavePaymentDialog::showing();
  ASSERT_NE(dialog, nullptr);
  Sweep found;
  sweep(GTK_WIDGET(dialog), found);
  EXPECT_GE(found.controls, 2) << "Stay and Leave";
  EXPECT_TRUE(found.unnamed.empty()) << ::testing::PrintToString(found.unnamed);
  adw_message_dialog_response(ADW_MESSAGE_DIALOG(dialog), LeavePaymentDialog::kStayResponse);
  async::drainLoop();
  EXPECT_EQ(*answer, false);
}
