#include "runner/idle_inhibitor.h"

#include <string>

namespace lumbra::runner {

std::uint32_t GtkIdleInhibitor::inhibit(std::string_view reason) {
  std::string text(reason);
  return gtk_application_inhibit(m_application, gtk_application_get_active_window(m_application),
                                 GTK_APPLICATION_INHIBIT_IDLE, text.c_str());
}

bool GtkIdleInhibitor::release(std::uint32_t cookie) {
  // GTK has no failure to report here: a known cookie is always released.
  gtk_application_uninhibit(m_application, cookie);
  return true;
}

}  // namespace lumbra::runner
