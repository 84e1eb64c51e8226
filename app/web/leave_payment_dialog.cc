/*
 * Asks the user whether to leave a payment and hands the answer to a waiting coroutine. ask()
 * builds a modal dialog, connects its signals, presents it and suspends until a handler resolves
 * the completer. A response gives true only for the leave choice, and destruction without a
 * response gives false. A file-level pointer records the dialog most recently shown until it is
 * destroyed.
 */
#include "app/web/leave_payment_dialog.h"

#include <adwaita.h>

#include <memory>

#include "toolkit/async/completer.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

namespace {

GtkWindow* g_showing = nullptr;

// The heading, text and symbol as one block: AdwMessageDialog has no place
// for a symbol above its heading.
GtkWidget* buildContent() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  gtk_widget_add_css_class(icon, "warning");
  gtk_box_append(GTK_BOX(box), icon);

  GtkWidget* title = gtk_label_new(translate(LeavePaymentDialog::kTitle));
  gtk_widget_add_css_class(title, "title-2");
  gtk_box_append(GTK_BOX(box), title);

  GtkWidget* text = gtk_label_new(translate(LeavePaymentDialog::kText));
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
  gtk_box_append(GTK_BOX(box), text);
  return box;
}

void onResponse(AdwMessageDialog* dialog, const char* response, gpointer data) {
  static_cast<async::Completer<bool>*>(data)->resolve(g_strcmp0(response, LeavePaymentDialog::kLeaveResponse) == 0);
  // A response given through adw_message_dialog_response() (rather than a
  // click) leaves the dialog open; it goes once this signal is over, unless
  // it has gone already.
  async::deferredInvoke(nullptr, [window = gobject::GRef<AdwMessageDialog>::retain(dialog)] {
    // The retained reference keeps the object's memory valid until this runs, and the mark set by
    // onDestroy() tells whether the window was already destroyed.
    if (!g_object_get_data(G_OBJECT(window.get()), "lumbra-gone")) gtk_window_destroy(GTK_WINDOW(window.get()));
  });
}

void onDestroy(GtkWidget* dialog, gpointer data) {
  g_object_set_data(G_OBJECT(dialog), "lumbra-gone", GINT_TO_POINTER(1));
  // Compared first, so that the end of an older dialog does not clear the pointer to a newer one.
  if (g_showing == GTK_WINDOW(dialog)) g_showing = nullptr;
  static_cast<async::Completer<bool>*>(data)->resolve(false);
}

}  // namespace

async::Task<bool> LeavePaymentDialog::ask(GtkWindow* parent) {
  // The coroutine waits on this object while the handlers resolve a copy of it on the heap, so
  // copies must share one result.
  async::Completer<bool> answer;
  // Heading and body stay null because buildContent() supplies both through the extra child.
  GtkWidget* dialog = adw_message_dialog_new(parent, nullptr, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_title(GTK_WINDOW(dialog), translate(kTitle));
  adw_message_dialog_set_extra_child(ADW_MESSAGE_DIALOG(dialog), buildContent());
  adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(dialog), kStayResponse, translate(kStay), kLeaveResponse,
                                   translate(kLeave), nullptr);
  adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), kLeaveResponse, ADW_RESPONSE_DESTRUCTIVE);
  adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), kStayResponse);
  // Escape and the window's close button therefore count as staying.
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), kStayResponse);

  // Owned by the signal closures; freed with the dialog.
  auto* shared = new async::Completer<bool>(answer);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), shared);
  // Both handlers get the same pointer, but only this connection carries the deleter, so it is
  // freed once.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(onDestroy), shared,
      +[](gpointer data, GClosure*) { delete static_cast<async::Completer<bool>*>(data); }, G_CONNECT_DEFAULT);
  g_showing = GTK_WINDOW(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  co_return co_await answer.wait();
}

GtkWindow* LeavePaymentDialog::showing() { return g_showing; }

}  // namespace lumbra
