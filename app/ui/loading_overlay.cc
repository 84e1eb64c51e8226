#include "app/ui/loading_overlay.h"

#include <cmath>
#include <utility>

#include "app/ui/flip_card.h"
#include "app/ui/screen_style.h"
#include "toolkit/gobject/widget_ref.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {
const Logger kLog("LoadingOverlay");

constexpr int kCardSize = 120;
constexpr int kLogoSize = 84;
// A size the icon theme ships as a prerendered symbolic image: any other
// size loads the theme's SVG, and with it librsvg and its few megabytes, in
// the UI process for one check mark.
constexpr int kCheckSize = 32;
constexpr int kBarWidth = 200;
constexpr int kCardToBar = 44;
constexpr int kBarToMessage = 18;
constexpr int kMessageWidth = 320;
constexpr int kMessageToControl = 28;
// Room for the share-logs control and its message. The same height sits above
// the card, so the card, bar and message stay centred whether or not the
// control is showing.
constexpr int kControlSlot = 112;
constexpr guint kRevealMs = 250;

GtkWidget* spacer(int height) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(box, -1, height);
  return box;
}

GtkWidget* messageLabel() {
  GtkWidget* label = gtk_label_new("");
  gtk_widget_add_css_class(label, "lumbra-message");
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  return label;
}

// The packaged logo, or nothing when it is missing or unreadable.
gobject::GRef<GdkTexture> loadTexture(const std::string& resource) {
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    kLog.warn("Splash logo not available: " + std::string(error->message));
    g_error_free(error);
    return {};
  }
  GdkTexture* texture = gdk_texture_new_from_bytes(bytes, &error);
  g_bytes_unref(bytes);
  if (!texture) {
    kLog.warn("Splash logo unreadable: " + std::string(error->message));
    g_error_free(error);
    return {};
  }
  return gobject::GRef<GdkTexture>::adopt(texture);
}
}  // namespace

LoadingOverlay::LoadingOverlay(Options options) : m_onDone(std::move(options.onDone)) {
  ensureScreenStyle();
  m_shareLogs = std::make_unique<ShareLogsButton>(std::move(options.exportLogs));
  build(options.logoResource);
  m_model = std::make_unique<LoadingOverlayModel>(
      options.inputs,
      [this] {
        // The owner usually destroys this overlay in onDone: keep only a copy.
        auto done = m_onDone;
        if (done) done();
      },
      [this] { onModelChange(); });
  refresh();
  ensureTicking();
}

LoadingOverlay::~LoadingOverlay() { stopTicking(); }

void LoadingOverlay::build(const std::string& logoResource) {
  m_root = ownWidget(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_add_css_class(m_root.get(), "lumbra-screen");
  gtk_widget_add_css_class(m_root.get(), "lumbra-loading-overlay");
  gtk_widget_set_hexpand(m_root.get(), TRUE);
  gtk_widget_set_vexpand(m_root.get(), TRUE);

  m_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(m_column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(m_column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(m_column, TRUE);
  gtk_box_append(GTK_BOX(m_root.get()), m_column);

  gtk_box_append(GTK_BOX(m_column), spacer(kControlSlot));

  m_card = flipCardNew(buildFront(logoResource), buildBack());
  gtk_widget_set_halign(m_card, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(m_column), m_card);

  m_bar = gtk_progress_bar_new();
  gtk_widget_add_css_class(m_bar, "lumbra-progress");
  gtk_widget_set_size_request(m_bar, kBarWidth, -1);
  gtk_widget_set_halign(m_bar, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(m_bar, kCardToBar);
  gtk_box_append(GTK_BOX(m_column), m_bar);

  // Two labels on top of each other: the new message fades in over the old one.
  GtkWidget* messages = gtk_overlay_new();
  gtk_widget_set_size_request(messages, kMessageWidth, -1);
  gtk_widget_set_margin_top(messages, kBarToMessage);
  m_message = messageLabel();
  m_previousMessage = messageLabel();
  gtk_widget_set_can_target(m_previousMessage, FALSE);
  gtk_overlay_set_child(GTK_OVERLAY(messages), m_message);
  gtk_overlay_add_overlay(GTK_OVERLAY(messages), m_previousMessage);
  gtk_box_append(GTK_BOX(m_column), messages);

  GtkWidget* slot = spacer(kControlSlot);
  m_slowRevealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(m_slowRevealer), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
  gtk_revealer_set_transition_duration(GTK_REVEALER(m_slowRevealer), kRevealMs);
  gtk_widget_set_margin_top(m_slowRevealer, kMessageToControl);
  gtk_revealer_set_child(GTK_REVEALER(m_slowRevealer), m_shareLogs->widget());
  gtk_box_append(GTK_BOX(slot), m_slowRevealer);
  gtk_box_append(GTK_BOX(m_column), slot);
}

GtkWidget* LoadingOverlay::buildFront(const std::string& logoResource) {
  GtkWidget* front = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(front, "lumbra-logo-card");
  gtk_widget_set_size_request(front, kCardSize, kCardSize);
  auto texture = loadTexture(logoResource);
  m_logoLoaded = static_cast<bool>(texture);
  if (texture) {
    GtkWidget* logo = gtk_image_new_from_paintable(GDK_PAINTABLE(texture.get()));
    gtk_image_set_pixel_size(GTK_IMAGE(logo), kLogoSize);
    gtk_widget_set_halign(logo, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(logo, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(logo, TRUE);
    gtk_box_append(GTK_BOX(front), logo);
  }
  return front;
}

GtkWidget* LoadingOverlay::buildBack() {
  GtkWidget* back = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(back, "lumbra-logo-card");
  gtk_widget_set_size_request(back, kCardSize, kCardSize);
  GtkWidget* badge = iconBadge("lumbra-check-badge", "object-select-symbolic", kCheckSize);
  gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(badge, TRUE);
  gtk_box_append(GTK_BOX(back), badge);
  return back;
}

void LoadingOverlay::setInputs(LoadingOverlayModel::Inputs inputs) { m_model->setInputs(inputs); }
void LoadingOverlay::setReady(bool ready) { m_model->setReady(ready); }
void LoadingOverlay::setContentAllowed(bool allowed) { m_model->setContentAllowed(allowed); }

void LoadingOverlay::onModelChange() {
  if (!m_model) return;  // still inside the model's constructor
  refresh();
  ensureTicking();
}

void LoadingOverlay::refresh() {
  const OverlaySample s = m_model->sample();
  gtk_widget_set_opacity(m_root.get(), s.overlayOpacity);
  gtk_widget_set_opacity(m_column, s.contentOpacity);
  showBar(s.bar);
  flipCardSetAngle(m_card, s.cardAngle);

  if (s.messageIndex != m_shownMessage) {
    m_shownMessage = s.messageIndex;
    gtk_label_set_text(GTK_LABEL(m_message), translate(LoadingOverlayModel::kMessages[s.messageIndex].data()));
  }
  if (s.previousMessageIndex != m_shownPrevious) {
    m_shownPrevious = s.previousMessageIndex;
    gtk_label_set_text(GTK_LABEL(m_previousMessage),
                       translate(LoadingOverlayModel::kMessages[s.previousMessageIndex].data()));
  }
  gtk_widget_set_opacity(m_message, s.messageAlpha);
  gtk_widget_set_opacity(m_previousMessage, 1.0 - s.messageAlpha);
  gtk_widget_set_visible(m_previousMessage, s.messageAlpha < 1.0);

  gtk_revealer_set_reveal_child(GTK_REVEALER(m_slowRevealer), s.slow);
  // A finished overlay no longer takes clicks meant for the page below.
  gtk_widget_set_can_target(m_root.get(), s.phase != OverlayPhase::Done);
}

// The bar rises over 25 seconds, less than a pixel a frame. GtkProgressBar lays
// itself out again on every new fraction, and the whole window is drawn again
// with it: 60 frames a second that under software rendering kept the main
// thread busy through most of the start. The bar moves when what it shows moves
// by a pixel, and always to its ends.
void LoadingOverlay::showBar(double fraction) {
  auto* bar = GTK_PROGRESS_BAR(m_bar);
  const double shown = gtk_progress_bar_get_fraction(bar);
  if (fraction == shown) return;
  const int width = gtk_widget_get_width(m_bar);
  const bool atEnd = fraction <= 0.0 || fraction >= 1.0;
  if (!atEnd && width > 0 && std::lround(shown * width) == std::lround(fraction * width)) return;
  gtk_progress_bar_set_fraction(bar, fraction);
}

std::string LoadingOverlay::messageText() const { return gtk_label_get_text(GTK_LABEL(m_message)); }
bool LoadingOverlay::shareLogsShown() const { return gtk_revealer_get_reveal_child(GTK_REVEALER(m_slowRevealer)); }
double LoadingOverlay::barFraction() const { return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(m_bar)); }
bool LoadingOverlay::cardShowingBack() const { return flipCardShowingBack(m_card); }

void LoadingOverlay::ensureTicking() {
  if (m_tickId != 0 || !m_model->animating()) return;
  m_tickId = gtk_widget_add_tick_callback(m_root.get(), onTick, this, nullptr);
}

void LoadingOverlay::stopTicking() {
  if (m_tickId == 0) return;
  gtk_widget_remove_tick_callback(m_root.get(), m_tickId);
  m_tickId = 0;
}

gboolean LoadingOverlay::onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<LoadingOverlay*>(data);
  self->refresh();
  if (self->m_model->animating()) return G_SOURCE_CONTINUE;
  self->m_tickId = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace lumbra
