/*
 * Runs a log export on a click and shows its progress and outcome. press() marks the control busy
 * and spawns runExport(), a coroutine with its own copy of the export and only a weak link to the
 * button. When the export ends and the button still exists, finishExport() shows a message if one
 * is due and makes the button usable again; a member timer hides the message.
 */
#include "app/ui/share_logs_button.h"

#include <stdexcept>
#include <utility>

#include "app/ui/screen_style.h"
#include "toolkit/gobject/widget_ref.h"

namespace lumbra {

namespace {
// The message slot keeps its height while empty, so that a message appearing
// under the button does not move the rest of the screen.
constexpr int kToastSlotHeight = 34;
constexpr int kSpacing = 12;

void onClicked(GtkButton*, gpointer data) { static_cast<ShareLogsButton*>(data)->press(); }
}  // namespace

// m_alive holds the address of this object, which can be neither copied nor moved, so the address
// stays right while the pointer can be locked.
ShareLogsButton::ShareLogsButton(ExportFunction exportLogs)
    : m_export(std::move(exportLogs)), m_alive(std::make_shared<ShareLogsButton*>(this)) {
  ensureScreenStyle();
  m_root = ownWidget(gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing));
  gtk_widget_set_halign(m_root.get(), GTK_ALIGN_CENTER);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  m_icon = gtk_image_new_from_icon_name("send-to-symbolic");
  m_spinner = gtk_spinner_new();
  gtk_widget_set_visible(m_spinner, FALSE);
  m_label = gtk_label_new(translate(kIdleText));
  gtk_box_append(GTK_BOX(content), m_icon);
  gtk_box_append(GTK_BOX(content), m_spinner);
  gtk_box_append(GTK_BOX(content), m_label);

  m_button = ownWidget(gtk_button_new());
  gtk_button_set_child(button(), content);
  gtk_widget_add_css_class(m_button.get(), "lumbra-share-logs");
  gtk_widget_set_halign(m_button.get(), GTK_ALIGN_CENTER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(m_button.get()), GTK_ACCESSIBLE_PROPERTY_LABEL, translate(kIdleText),
                                 -1);
  gtk_box_append(GTK_BOX(m_root.get()), m_button.get());
  m_clicked = gobject::SignalConnection(m_button.get(),
                                        g_signal_connect(m_button.get(), "clicked", G_CALLBACK(onClicked), this));

  GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // .lumbra-toast has the same 34 px as its min-height, so change the two together. A wrapped
  // message can still make the slot taller.
  gtk_widget_set_size_request(slot, -1, kToastSlotHeight);
  m_toast = gtk_label_new("");
  gtk_widget_add_css_class(m_toast, "lumbra-toast");
  gtk_widget_set_halign(m_toast, GTK_ALIGN_CENTER);
  // One line while it fits; a long error wraps only when the screen is narrow.
  gtk_label_set_wrap(GTK_LABEL(m_toast), TRUE);
  gtk_label_set_natural_wrap_mode(GTK_LABEL(m_toast), GTK_NATURAL_WRAP_NONE);
  gtk_label_set_max_width_chars(GTK_LABEL(m_toast), 64);
  gtk_label_set_justify(GTK_LABEL(m_toast), GTK_JUSTIFY_CENTER);
  gtk_widget_set_visible(m_toast, FALSE);
  gtk_box_append(GTK_BOX(slot), m_toast);
  gtk_box_append(GTK_BOX(m_root.get()), slot);
}

ShareLogsButton::~ShareLogsButton() = default;

std::string ShareLogsButton::label() const { return gtk_label_get_text(GTK_LABEL(m_label)); }

void ShareLogsButton::press() {
  if (busy()) return;
  // Before the spawn: an export that ended at once would otherwise be marked idle first and busy
  // afterwards, and the button would stay disabled.
  setBusy(Busy::Yes);
  async::spawn(runExport(m_export, m_alive), "ShareLogs");
}

// Static, with parameters taken by value: they live in the coroutine's frame and stay valid if the
// button is destroyed while the export is suspended. A reference to m_export would dangle then.
async::Task<void> ShareLogsButton::runExport(ExportFunction exportLogs, std::weak_ptr<ShareLogsButton*> self) {
  Outcome outcome = Outcome::Failed;
  std::string error;
  try {
    if (!exportLogs) throw std::runtime_error(kUnavailableText);
    // co_await binds tighter than ?:, so the awaited bool is tested, not the task. A throw leaves
    // outcome at Failed.
    outcome = co_await exportLogs() ? Outcome::Shared : Outcome::NothingToShare;
  } catch (...) {
    error = async::describe(std::current_exception());
  }
  // The lock keeps the stored pointer alive, not the button; that is enough because nothing
  // suspends between this check and the call.
  auto alive = self.lock();
  if (!alive) co_return;  // the screen went away while exporting
  (*alive)->finishExport(outcome, error);
}

void ShareLogsButton::finishExport(Outcome outcome, const std::string& error) {
  // Shared shows no message of its own; the button only returns to idle.
  if (outcome == Outcome::NothingToShare) showMessage(translate(kNoLogsMessage));
  if (outcome == Outcome::Failed) showMessage(translate(kFailurePrefix) + translate(error));
  setBusy(Busy::No);
}

void ShareLogsButton::setBusy(Busy busy) {
  m_busy = busy;
  const bool isBusy = busy == Busy::Yes;
  gtk_widget_set_visible(m_icon, !isBusy);
  gtk_widget_set_visible(m_spinner, isBusy);
  gtk_spinner_set_spinning(GTK_SPINNER(m_spinner), isBusy);
  const char* text = translate(isBusy ? kBusyText : kIdleText);
  gtk_label_set_text(GTK_LABEL(m_label), text);
  gtk_accessible_update_property(GTK_ACCESSIBLE(m_button.get()), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
  // An insensitive button gets no clicks; press() has its own check because it can also be called
  // directly.
  gtk_widget_set_sensitive(m_button.get(), !isBusy);
}

void ShareLogsButton::showMessage(std::string text) {
  gtk_label_set_text(GTK_LABEL(m_toast), text.c_str());
  gtk_widget_set_visible(m_toast, TRUE);
  // Moved only after the label has taken its text. m_message is set exactly while the toast is
  // visible, here and in hideMessage().
  m_message = std::move(text);
  m_messageTimer.start(kMessageDuration, [this] { hideMessage(); });
}

void ShareLogsButton::hideMessage() {
  gtk_widget_set_visible(m_toast, FALSE);
  m_message.reset();
}

}  // namespace lumbra
