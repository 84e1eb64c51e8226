/*
 * Builds a centred column of widgets once, in the constructor; later calls change only the message
 * label. The retry callback stays in this object, while the export function moves on to the
 * share-logs button. A click reaches the callback through a static handler that gets the object as
 * its data pointer. The label and button are plain pointers into the tree under m_root, so they
 * are usable only while that tree lives.
 */
#include "app/ui/error_screen.h"

#include <utility>

#include "app/ui/screen_style.h"
#include "toolkit/gobject/widget_ref.h"

namespace lumbra {

namespace {
constexpr int kBadgeIconSize = 48;
constexpr int kTextWidthChars = 44;
constexpr int kColumnWidth = 440;
}  // namespace

ErrorScreen::ErrorScreen(Options options) : m_onRetry(std::move(options.onRetry)) {
  ensureScreenStyle();
  m_shareLogs = std::make_unique<ShareLogsButton>(std::move(options.exportLogs));

  m_root = ownWidget(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_add_css_class(m_root.get(), "lumbra-screen");
  gtk_widget_add_css_class(m_root.get(), "lumbra-error-screen");
  gtk_widget_set_hexpand(m_root.get(), TRUE);
  gtk_widget_set_vexpand(m_root.get(), TRUE);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(column, TRUE);
  // A minimum width only; -1 leaves the height to the content.
  gtk_widget_set_size_request(column, kColumnWidth, -1);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  gtk_box_append(GTK_BOX(m_root.get()), column);

  gtk_box_append(GTK_BOX(column), iconBadge("lumbra-error-badge", "network-offline-symbolic", kBadgeIconSize));

  GtkWidget* title = gtk_label_new(translate(kTitle));
  gtk_widget_add_css_class(title, "lumbra-error-title");
  gtk_widget_set_margin_top(title, 28);
  gtk_label_set_wrap(GTK_LABEL(title), TRUE);
  gtk_label_set_justify(GTK_LABEL(title), GTK_JUSTIFY_CENTER);
  gtk_box_append(GTK_BOX(column), title);

  m_text = gtk_label_new("");
  gtk_widget_add_css_class(m_text, "lumbra-error-text");
  gtk_widget_set_margin_top(m_text, 12);
  gtk_label_set_wrap(GTK_LABEL(m_text), TRUE);
  // Breaks inside a word too long for a line, such as a file path, which would otherwise widen the
  // column.
  gtk_label_set_wrap_mode(GTK_LABEL(m_text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(m_text), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(m_text), kTextWidthChars);
  gtk_box_append(GTK_BOX(column), m_text);

  m_retry = gtk_button_new_with_label(translate(kRetryLabel));
  gtk_widget_add_css_class(m_retry, "lumbra-retry");
  gtk_widget_set_halign(m_retry, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(m_retry, 32);
  gtk_box_append(GTK_BOX(column), m_retry);
  // The handler holds a raw this. The connection is the last member declared, so it is destroyed
  // before m_root and m_onRetry.
  m_retryClicked =
      gobject::SignalConnection(m_retry, g_signal_connect(m_retry, "clicked", G_CALLBACK(onRetryClicked), this));

  GtkWidget* share = m_shareLogs->widget();
  gtk_widget_set_margin_top(share, 14);
  gtk_box_append(GTK_BOX(column), share);

  // Must follow the creation of m_text, which it fills.
  setMessage(std::move(options.message));
}

ErrorScreen::~ErrorScreen() = default;

void ErrorScreen::setMessage(std::optional<std::string> message) {
  // An empty text would leave a blank gap under the title; it says no more than none.
  const bool hasText = message && !message->empty();
  gtk_label_set_text(GTK_LABEL(m_text), translate(hasText ? message->c_str() : kDefaultMessage));
}

// Returns the translated text, so it can differ from kDefaultMessage.
std::string ErrorScreen::shownMessage() const { return gtk_label_get_text(GTK_LABEL(m_text)); }

void ErrorScreen::onRetryClicked(GtkButton*, gpointer data) {
  // A copy: the retry may replace this screen before it returns.
  auto retry = static_cast<ErrorScreen*>(data)->m_onRetry;
  // Calling an empty std::function would throw. Nothing may touch data after this call.
  if (retry) retry();
}

}  // namespace lumbra
