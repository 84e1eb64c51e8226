/*
 * Builds the GTK 4 frame around a payment page's web view in one go and then redraws it from the
 * model's state. The root box stacks header, progress bar and an overlay, with the loading and
 * error covers lying over the overlay's main child, where the web view goes later. Clicks,
 * shortcuts and the mouse gesture carry raw pointers to the callbacks inside m_options, so that
 * member must stay in place as long as they are connected. The widget fields are borrowed pointers
 * into the tree that m_root holds.
 */
#include "app/web/payment_page_chrome.h"

#include "toolkit/gobject/widget_ref.h"

namespace lumbra {

namespace {

constexpr const char* kStyleSheet = R"css(
.lumbra-payment-page {
  background-color: @window_bg_color;
}
.lumbra-payment-header {
  min-height: 52px;
  padding: 0 6px;
  background-color: @headerbar_bg_color;
  border-bottom: 1px solid alpha(@window_fg_color, 0.10);
}
.lumbra-payment-title {
  font-weight: 700;
  font-size: 15px;
}
.lumbra-payment-lock {
  color: #2e9d5b;
}
progressbar.lumbra-payment-progress > trough {
  min-height: 3px;
  min-width: 0;
  border-radius: 0;
  background-color: transparent;
}
progressbar.lumbra-payment-progress > trough > progress {
  min-height: 3px;
  border-radius: 0;
  background-color: @accent_bg_color;
}
.lumbra-payment-cover {
  background-color: @window_bg_color;
}
.lumbra-payment-loading-text {
  font-size: 16px;
  font-weight: 600;
}
.lumbra-payment-note {
  font-size: 13px;
  color: alpha(@window_fg_color, 0.62);
}
.lumbra-payment-error-icon {
  color: alpha(@window_fg_color, 0.45);
}
.lumbra-payment-error-title {
  font-size: 20px;
  font-weight: 700;
}
.lumbra-payment-error-text {
  color: alpha(@window_fg_color, 0.70);
}
)css";

// Adds the style sheet to the default display once per process. Without a display it returns
// before the flag is set, so the next chrome that is built tries again.
void ensureStyle() {
  static bool installed = false;
  if (installed) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyleSheet, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider, so the local one can be dropped here.
  g_object_unref(provider);
  installed = true;
}

// An icon button has no visible text, so the translated name serves twice: as the tooltip and as
// the label that screen readers announce.
GtkWidget* iconButton(const char* icon, const char* name) {
  const char* tooltip = translate(name);
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  // The property list is variadic and ends at the -1; leaving it out would make GTK read past the
  // arguments.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip, -1);
  return button;
}

// Justification centres the wrapped lines against each other; where the label itself sits is up to
// the box it is put in.
GtkWidget* label(const char* text, const char* cssClass) {
  GtkWidget* widget = gtk_label_new(text);
  gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  gtk_widget_add_css_class(widget, cssClass);
  return widget;
}

// The pointer leads to the std::function slot itself, not to a copy. An empty slot is skipped, yet
// the shortcut still counts as handled because TRUE is returned.
gboolean runAction(GtkWidget*, GVariant*, gpointer action) {
  auto* fn = static_cast<std::function<void()>*>(action);
  if (*fn) (*fn)();
  return TRUE;
}

}  // namespace

PaymentPageChrome::PaymentPageChrome(Options options) : m_options(std::move(options)) {
  // The options have been moved by now, so the code below must read m_options; the parameter is
  // left in a moved-from state.
  ensureStyle();
  m_root = ownWidget(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_add_css_class(m_root.get(), "lumbra-payment-page");
  gtk_widget_set_hexpand(m_root.get(), TRUE);
  gtk_widget_set_vexpand(m_root.get(), TRUE);
  gtk_box_append(GTK_BOX(m_root.get()), buildHeader(m_options.title));

  m_progress = gtk_progress_bar_new();
  gtk_widget_add_css_class(m_progress, "lumbra-payment-progress");
  // Hidden until render() finds a fraction strictly between 0 and 1.
  gtk_widget_set_visible(m_progress, FALSE);
  gtk_box_append(GTK_BOX(m_root.get()), m_progress);

  m_overlay = gtk_overlay_new();
  gtk_widget_set_vexpand(m_overlay, TRUE);
  // Keeps the page's height while the web view is not there yet.
  gtk_overlay_set_child(GTK_OVERLAY(m_overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  m_loading = buildLoading(m_options.loadingText);
  m_error = buildError();
  // A later overlay is drawn above an earlier one, so the error cover lies on top. The model does
  // not ask for both at once, as overlayVisible() is false while the error is shown.
  gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), m_loading);
  gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), m_error);
  gtk_box_append(GTK_BOX(m_root.get()), m_overlay);

  // These need the buttons that buildHeader() and buildError() have stored by now. Back and close
  // share one slot, so both leave in the same way.
  connectClicked(m_back, &m_options.onBack);
  connectClicked(m_close, &m_options.onBack);
  connectClicked(m_tryAgain, &m_options.onTryAgain);
  installBackGestures();
}

PaymentPageChrome::~PaymentPageChrome() {
  m_connections.clear();
  // The shortcuts call into this object; the widget may outlive it.
  GListModel* controllers = gtk_widget_observe_controllers(m_root.get());
  // Matching controllers are gathered first and removed afterwards, because removing one changes
  // the observed list and would shift the indexes under the loop.
  std::vector<GtkEventController*> ours;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
    // Other controllers on the root stay untouched. The reference from get_item can go at once,
    // since the widget still holds the controller until the removal below.
    if (g_object_get_data(G_OBJECT(controller), "lumbra-payment-back")) ours.push_back(controller);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  for (GtkEventController* controller : ours) gtk_widget_remove_controller(m_root.get(), controller);
}

// Stores m_back, m_close and m_title while it builds. The centre box keeps lock and title in the
// middle of the full width even when the side controls differ in size.
GtkWidget* PaymentPageChrome::buildHeader(const std::string& title) {
  GtkWidget* header = gtk_center_box_new();
  gtk_widget_add_css_class(header, "lumbra-payment-header");
  m_back = iconButton("go-previous-symbolic", kBackTooltip);
  m_close = iconButton("window-close-symbolic", kCloseTooltip);

  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_valign(middle, GTK_ALIGN_CENTER);
  GtkWidget* lock = gtk_image_new_from_icon_name("channel-secure-symbolic");
  gtk_widget_add_css_class(lock, "lumbra-payment-lock");
  m_title = gtk_label_new(title.c_str());
  // Without this a long title would set the minimum width of the whole page; now it is cut at the
  // end.
  gtk_label_set_ellipsize(GTK_LABEL(m_title), PANGO_ELLIPSIZE_END);
  gtk_widget_add_css_class(m_title, "lumbra-payment-title");
  gtk_box_append(GTK_BOX(middle), lock);
  gtk_box_append(GTK_BOX(middle), m_title);

  gtk_center_box_set_start_widget(GTK_CENTER_BOX(header), m_back);
  gtk_center_box_set_center_widget(GTK_CENTER_BOX(header), middle);
  gtk_center_box_set_end_widget(GTK_CENTER_BOX(header), m_close);
  return header;
}

// The cover fills the overlay and has an opaque background, so a half-loaded page does not show
// through.
GtkWidget* PaymentPageChrome::buildLoading(const std::string& text) {
  GtkWidget* cover = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_add_css_class(cover, "lumbra-payment-cover");
  gtk_widget_set_halign(cover, GTK_ALIGN_FILL);
  gtk_widget_set_valign(cover, GTK_ALIGN_FILL);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  // The column must take all the height of the cover before it can be centred in it; without the
  // expansion it would sit at the top.
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);

  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_widget_set_size_request(spinner, 36, 36);
  gtk_box_append(GTK_BOX(column), spinner);
  gtk_box_append(GTK_BOX(column), label(text.c_str(), "lumbra-payment-loading-text"));

  GtkWidget* note = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(note, GTK_ALIGN_CENTER);
  GtkWidget* lock = gtk_image_new_from_icon_name("channel-secure-symbolic");
  gtk_widget_add_css_class(lock, "lumbra-payment-lock");
  gtk_box_append(GTK_BOX(note), lock);
  gtk_box_append(GTK_BOX(note), label(translate(kSecuredNote), "lumbra-payment-note"));
  gtk_box_append(GTK_BOX(column), note);

  gtk_box_append(GTK_BOX(cover), column);
  return cover;
}

// Starts hidden, unlike the loading cover, so a new chrome shows loading even before the first
// render(). It also stores m_tryAgain, which the constructor connects afterwards.
GtkWidget* PaymentPageChrome::buildError() {
  GtkWidget* cover = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(cover, "lumbra-payment-cover");
  gtk_widget_set_visible(cover, FALSE);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  // 360 is a minimum width, and -1 leaves the height to the content.
  gtk_widget_set_size_request(column, 360, -1);

  GtkWidget* icon = gtk_image_new_from_icon_name("network-offline-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 64);
  gtk_widget_add_css_class(icon, "lumbra-payment-error-icon");
  gtk_box_append(GTK_BOX(column), icon);
  gtk_box_append(GTK_BOX(column), label(translate(kErrorTitle), "lumbra-payment-error-title"));
  gtk_box_append(GTK_BOX(column), label(translate(kErrorText), "lumbra-payment-error-text"));

  m_tryAgain = gtk_button_new_with_label(translate(kTryAgain));
  gtk_widget_add_css_class(m_tryAgain, "suggested-action");
  gtk_widget_add_css_class(m_tryAgain, "pill");
  gtk_widget_set_halign(m_tryAgain, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(m_tryAgain, 8);
  gtk_box_append(GTK_BOX(column), m_tryAgain);

  gtk_box_append(GTK_BOX(cover), column);
  return cover;
}

// The desktop's back gestures: Escape (when the page itself does not use
// it), Alt+Left and the mouse's back button. The last two are taken before
// the web view sees them, which would otherwise go back in its history.
void PaymentPageChrome::installBackGestures() {
  // Tags each controller with the key that the destructor looks for. An untagged shortcut
  // controller would stay on the root and keep its pointer to m_options.onBack after this object
  // is gone.
  auto mark = [](GtkEventController* controller) {
    g_object_set_data(G_OBJECT(controller), "lumbra-payment-back", GINT_TO_POINTER(1));
    return controller;
  };
  GtkEventController* escape = mark(gtk_shortcut_controller_new());
  // Trigger, action, shortcut and controller are each handed over to the next owner, so nothing is
  // released here. The controller keeps the default bubble phase, in which the focused web view
  // gets the key first.
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(escape),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Escape"),
                       gtk_callback_action_new(runAction, &m_options.onBack, nullptr)));
  gtk_widget_add_controller(m_root.get(), escape);

  GtkEventController* altLeft = mark(gtk_shortcut_controller_new());
  // The capture phase runs from the root down to the focused widget, so this controller comes
  // before the web view.
  gtk_event_controller_set_propagation_phase(altLeft, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(altLeft),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Alt>Left"),
                       gtk_callback_action_new(runAction, &m_options.onBack, nullptr)));
  gtk_widget_add_controller(m_root.get(), altLeft);

  GtkGesture* mouseBack = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(mouseBack), 8);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mouseBack), GTK_PHASE_CAPTURE);
  mark(GTK_EVENT_CONTROLLER(mouseBack));
  m_connections.emplace_back(
      mouseBack, g_signal_connect(mouseBack, "pressed",
                                  G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer action) {
                                    // Claiming the press keeps it from the widgets below. The
                                    // signal comes once per press, so a double click runs the
                                    // action twice.
                                    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                                    runAction(nullptr, nullptr, action);
                                  }),
                                  &m_options.onBack));
  gtk_widget_add_controller(m_root.get(), GTK_EVENT_CONTROLLER(mouseBack));
}

// The slot is checked at the time of the click, so a button with an empty callback does nothing.
// The action must point into m_options, which lives as long as the connections.
void PaymentPageChrome::connectClicked(GtkWidget* button, std::function<void()>* action) {
  m_connections.emplace_back(button, g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                                                        auto* fn = static_cast<std::function<void()>*>(data);
                                                        if (*fn) (*fn)();
                                                      }),
                                                      action));
}

// The view takes the place of the empty box as the overlay's main child; the covers are separate
// overlay children and stay above it.
void PaymentPageChrome::setWebView(GtkWidget* view) {
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  gtk_overlay_set_child(GTK_OVERLAY(m_overlay), view);
}

// Sets everything from the model, so it can be called after any event and as often as needed. With
// progress 0.05, loaded true and no error, the bar shows 5 percent and both covers are hidden; at
// 1.0 the bar goes too.
void PaymentPageChrome::render(const PaymentPageModel& model) {
  gtk_widget_set_visible(m_progress, model.progressVisible());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_progress), model.state().progress);
  gtk_widget_set_visible(m_loading, model.overlayVisible());
  gtk_widget_set_visible(m_error, model.errorVisible());
}

}  // namespace lumbra
