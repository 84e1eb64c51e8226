// Every control of the runner's window has a name a screen reader can say:
// checked on the accessibility tree GTK builds for the window (the
// GtkAccessible roles and properties), not on what the widgets look like. A
// control without a label, labelled-by relation or text of its own is
// announced by its type name ("GtkMenuButton").
#include <adwaita.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/main_window.h"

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

// Text a control shows, which is its name when nothing else names it. A
// popover (a surface of its own, such as the menu's) is not what the control
// shows.
bool showsText(GtkWidget* widget) {
  if (!gtk_widget_get_visible(widget) || GTK_IS_NATIVE(widget)) return false;
  if (GTK_IS_LABEL(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    return text && *text;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (showsText(child)) return true;
  }
  return false;
}

bool showsTextInside(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (showsText(child)) return true;
  }
  return false;
}

bool isNamed(GtkWidget* widget) {
  GtkAccessible* accessible = GTK_ACCESSIBLE(widget);
  return gtk_test_accessible_has_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL) ||
         gtk_test_accessible_has_relation(accessible, GTK_ACCESSIBLE_RELATION_LABELLED_BY) || showsTextInside(widget);
}

// The controls an assistive technology reaches: visible ones, in a part of
// the tree that is not hidden from it (a control inside a named control is
// announced through the outer one).
void collectUnnamed(GtkWidget* widget, std::vector<std::string>& unnamed, int& controls) {
  if (!gtk_widget_get_visible(widget)) return;
  GtkAccessibleRole role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
  if (isControl(role)) {
    ++controls;
    if (!isNamed(widget)) unnamed.push_back(G_OBJECT_TYPE_NAME(widget));
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collectUnnamed(child, unnamed, controls);
  }
}

struct Findings {
  std::vector<std::string> unnamed;
  int controls = 0;
  std::string menuLabel;
  bool menuHasPopup = false;
  GtkAccessibleRole menuRole = GTK_ACCESSIBLE_ROLE_NONE;
};

}  // namespace

TEST(RunnerAccessibility, EveryControlOfTheWindowHasAName) {
  // The test tree keeps every property and relation set on a widget (the
  // test environment turns accessibility off otherwise).
  g_setenv("GTK_A11Y", "test", TRUE);
  AdwApplication* app = adw_application_new("app.lumbra.AccessibilityTest", G_APPLICATION_NON_UNIQUE);
  Findings findings;
  g_signal_connect(
      app, "activate", G_CALLBACK(+[](GApplication* application, gpointer data) {
        auto* f = static_cast<Findings*>(data);
        auto window = std::make_unique<lumbra::runner::MainWindow>(GTK_APPLICATION(application));
        window->present();
        collectUnnamed(GTK_WIDGET(window->window()), f->unnamed, f->controls);
        GtkAccessible* menu = GTK_ACCESSIBLE(window->menuButton());
        f->menuRole = gtk_accessible_get_accessible_role(menu);
        char* wrongLabel = gtk_test_accessible_check_property(menu, GTK_ACCESSIBLE_PROPERTY_LABEL, "Main Menu");
        f->menuLabel = wrongLabel ? wrongLabel : "Main Menu";
        g_free(wrongLabel);
        f->menuHasPopup = gtk_test_accessible_check_property(menu, GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE) == nullptr;
        gtk_window_destroy(window->window());
      }),
      &findings);
  ASSERT_EQ(g_application_run(G_APPLICATION(app), 0, nullptr), 0);
  g_object_unref(app);

  EXPECT_GE(findings.controls, 2) << "the header bar's menu and close buttons at least";
  EXPECT_TRUE(findings.unnamed.empty()) << "unnamed: " << ::testing::PrintToString(findings.unnamed);
  EXPECT_EQ(findings.menuLabel, "Main Menu");
  EXPECT_TRUE(findings.menuHasPopup);
}
