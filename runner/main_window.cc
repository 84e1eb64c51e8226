#include "runner/main_window.h"

#include <string>

#include "runner/texts.h"

namespace lumbra::runner {

namespace {

GMenuModel* primaryMenu() {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  g_menu_append(section, _("_About Lumbra"), "app.about");
  g_menu_append(section, _("_Quit"), "app.quit");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
  return G_MENU_MODEL(menu);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, WindowStateStore* store) : m_store(store) {
  WindowGeometry geometry = m_store ? m_store->load() : WindowGeometry{};
  GtkWidget* window = adw_application_window_new(application);
  m_window = GTK_WINDOW(window);
  gtk_window_set_title(m_window, "Lumbra");
  gtk_window_set_default_size(m_window, geometry.width, geometry.height);
  m_maximizeWhenMapped = geometry.maximized;

  GtkWidget* header = adw_header_bar_new();
  m_menuButton = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(m_menuButton), kMenuIconName);
  const char* menuName = _("Main Menu");
  gtk_widget_set_tooltip_text(m_menuButton, menuName);
  // An icon has no text to announce; without a label a screen reader says
  // the widget's type name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(m_menuButton), GTK_ACCESSIBLE_PROPERTY_LABEL, menuName,
                                 GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE, -1);
  GMenuModel* menu = primaryMenu();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(m_menuButton), menu);
  g_object_unref(menu);
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(m_menuButton), TRUE);  // F10 opens it
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), m_menuButton);

  m_content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(m_content, TRUE);
  gtk_widget_set_vexpand(m_content, TRUE);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(layout), header);
  gtk_box_append(GTK_BOX(layout), m_content);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), layout);

  m_mapHandler = g_signal_connect_after(window, "map", G_CALLBACK(&MainWindow::onMap), this);
  // The window may go away (closed) while this object lives on.
  m_destroyHandler = g_signal_connect(window, "destroy", G_CALLBACK(&MainWindow::onDestroy), this);
}

MainWindow::~MainWindow() {
  if (!m_window) return;
  keepGeometry();
  g_signal_handler_disconnect(m_window, m_mapHandler);
  g_signal_handler_disconnect(m_window, m_destroyHandler);
}

void MainWindow::onMap(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (!me->m_maximizeWhenMapped) return;
  me->m_maximizeWhenMapped = false;
  gtk_window_maximize(me->m_window);
}

void MainWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->keepGeometry();
  me->m_window = nullptr;
  me->m_content = nullptr;
  me->m_menuButton = nullptr;
}

// GTK keeps the default size at the size the window had before it was
// maximised, which is the size to come back to.
void MainWindow::keepGeometry() {
  if (!m_store || !m_window) return;
  WindowGeometry geometry;
  gtk_window_get_default_size(m_window, &geometry.width, &geometry.height);
  // A window closed before it was ever mapped keeps the state it was to open in.
  geometry.maximized = gtk_window_is_maximized(m_window) || m_maximizeWhenMapped;
  m_store->save(geometry);
}

void MainWindow::showStartFailure(std::string_view detail) {
  if (!m_content) return;
  while (GtkWidget* child = gtk_widget_get_first_child(m_content)) {
    gtk_box_remove(GTK_BOX(m_content), child);
  }
  GtkWidget* page = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "dialog-error-symbolic");
  adw_status_page_set_title(ADW_STATUS_PAGE(page), _("Lumbra could not start"));
  gchar* text = g_strdup_printf(_("The application library could not be loaded: %s"), std::string(detail).c_str());
  // The description is markup; the detail is plain text from the loader.
  gchar* escaped = g_markup_escape_text(text, -1);
  adw_status_page_set_description(ADW_STATUS_PAGE(page), escaped);
  g_free(escaped);
  g_free(text);
  gtk_widget_set_vexpand(page, TRUE);
  gtk_box_append(GTK_BOX(m_content), page);
}

void MainWindow::present() {
  if (!m_window) return;
  gtk_window_present(m_window);
}

}  // namespace lumbra::runner
