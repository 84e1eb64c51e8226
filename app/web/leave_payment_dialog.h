// The confirmation before leaving a payment page: a modal dialog with a
// warning symbol, "Leave payment?", why that may be a bad idea, and the two
// answers "Stay" and "Leave". Closing it any other way counts as "Stay".
#pragma once

#include <gtk/gtk.h>

#include "base/i18n.h"
#include "toolkit/async/task.h"

namespace lumbra {

class LeavePaymentDialog {
 public:
  // English, as the code knows them; shown in the user's language.
  static constexpr const char* kTitle = N_("Leave payment?");
  static constexpr const char* kText =
      N_("Going back now may cancel your payment in progress. Do you really want to leave this page?");
  static constexpr const char* kStay = N_("Stay");
  static constexpr const char* kLeave = N_("Leave");
  // Response ids of the two buttons.
  static constexpr const char* kStayResponse = "stay";
  static constexpr const char* kLeaveResponse = "leave";

  // Shows the dialog over `parent` and gives true when the answer is "Leave".
  static async::Task<bool> ask(GtkWindow* parent);

  // The dialog on screen, if any (tests answer it with adw_message_dialog_response).
  static GtkWindow* showing();
};

}  // namespace lumbra
