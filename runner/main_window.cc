#include "runner/main_window.h"

#include <string>

namespace lumbra::runner {

namespace {

GMenuModel* primaryMenu() {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  g_menu_append(section, "_About Lumbra", "app.about");
  g_menu_append(section, "_Quit", "app.quit");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
  return G_MENU_MODEL(menu);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application) {
  GtkWidget* window = adw_application_window_new(application);
  m_window = GTK_WINDOW(window);
  gtk_window_set_title(m_window, "Lumbra");
  gtk_window_set_default_size(m_window, kDefaultWidth, kDefaultHeight);

  GtkWidget* header = adw_header_bar_new();
  GtkWidget* menuButton = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menuButton), "open-menu-symbolic");
  gtk_widget_set_tooltip_text(menuButton, "Main Menu");
  GMenuModel* menu = primaryMenu();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton), menu);
  g_object_unref(menu);
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(menuButton), TRUE);  // F10 opens it
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), menuButton);

  m_content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(m_content, TRUE);
  gtk_widget_set_vexpand(m_content, TRUE);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(layout), header);
  gtk_box_append(GTK_BOX(layout), m_content);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), layout);

  // The window may go away (closed) while this object lives on.
  g_signal_connect(window, "destroy", G_CALLBACK(&MainWindow::onDestroy), this);
}

void MainWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->m_window = nullptr;
  me->m_content = nullptr;
}

void MainWindow::showStartFailure(std::string_view detail) {
  if (!m_content) return;
  while (GtkWidget* child = gtk_widget_get_first_child(m_content)) {
    gtk_box_remove(GTK_BOX(m_content), child);
  }
  GtkWidget* page = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "dialog-error-symbolic");
  adw_status_page_set_title(ADW_STATUS_PAGE(page), "Lumbra could not start");
  std::string text = "The application library could not be loaded: " + std::string(detail);
  // The description is markup; the detail is plain text from the loader.
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  adw_status_page_set_description(ADW_STATUS_PAGE(page), escaped);
  g_free(escaped);
  gtk_widget_set_vexpand(page, TRUE);
  gtk_box_append(GTK_BOX(m_content), page);
}

void MainWindow::present() {
  if (!m_window) return;
  if (!m_presented) {
    gtk_window_maximize(m_window);
    m_presented = true;
  }
  gtk_window_present(m_window);
}

}  // namespace lumbra::runner
