/*
 * Turns mouse, keyboard and touch input on a host widget into calls of one back callback. The
 * constructor attaches three event controllers, whose handlers get this object as a raw pointer.
 * The swipe needs two steps: its start stores the x position, and its end uses that position and
 * the speed to decide whether it counts.
 */
#include "app/web/back_controls.h"

#include <cmath>

namespace lumbra {

namespace {

constexpr guint kBackMouseButton = 8;
// A back swipe starts at the left edge and moves right, clearly more across
// than down; anything else belongs to the page (carousels, scrolling).
constexpr double kSwipeEdgeWidth = 24.0;
constexpr double kSwipeMinVelocity = 600.0;  // px/s

}  // namespace

BackControls::BackControls(GtkWidget* host, std::function<void()> back) : m_host(host), m_back(std::move(back)) {
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), kBackMouseButton);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  g_signal_connect(click, "pressed", G_CALLBACK(&BackControls::onButton), this);
  add(GTK_EVENT_CONTROLLER(click));

  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  GtkShortcutTrigger* trigger = gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_Left, GDK_ALT_MASK),
                                                            gtk_keyval_trigger_new(GDK_KEY_Back, GdkModifierType(0)));
  GtkShortcutAction* action = gtk_callback_action_new(&BackControls::onShortcut, this, nullptr);
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), gtk_shortcut_new(trigger, action));
  add(keys);

  // Touch screens only: X11 delivers no touchpad swipes to GTK 4, and on
  // Wayland the desktop keeps three- and four-finger swipes for itself.
  GtkGesture* swipe = gtk_gesture_swipe_new();
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(swipe), TRUE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(swipe), GTK_PHASE_CAPTURE);
  g_signal_connect(swipe, "begin", G_CALLBACK(&BackControls::onSwipeBegin), this);
  g_signal_connect(swipe, "swipe", G_CALLBACK(&BackControls::onSwipe), this);
  add(GTK_EVENT_CONTROLLER(swipe));
}

// The handlers hold a raw pointer to this object, so a controller left on the host would call into
// freed memory at the next input.
BackControls::~BackControls() {
  for (GtkEventController* controller : m_controllers) gtk_widget_remove_controller(m_host, controller);
}

void BackControls::add(GtkEventController* controller) {
  // gtk_widget_add_controller() takes ownership, so the list keeps borrowed pointers that serve
  // only to remove the controllers later.
  m_controllers.push_back(controller);
  gtk_widget_add_controller(m_host, controller);
}

void BackControls::onButton(GtkGestureClick* gesture, int, double, double, gpointer self) {
  // Claiming the press keeps it from reaching the widgets below the host.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  static_cast<BackControls*>(self)->m_back();
}

void BackControls::onSwipeBegin(GtkGesture* gesture, GdkEventSequence* sequence, gpointer self) {
  double x = 0, y = 0;
  // -1 marks an unknown start, which onSwipe() rejects.
  static_cast<BackControls*>(self)->m_swipeStartX = gtk_gesture_get_point(gesture, sequence, &x, &y) ? x : -1;
}

void BackControls::onSwipe(GtkGestureSwipe*, double velocityX, double velocityY, gpointer self) {
  auto* controls = static_cast<BackControls*>(self);
  if (controls->m_swipeStartX < 0 || controls->m_swipeStartX > kSwipeEdgeWidth) return;
  // Rightward speed is positive, so leftward swipes fail the first test. With velocityX 700, a
  // velocityY of 300 passes because 700 is at least 600, while 400 fails because 700 is below 800.
  if (velocityX < kSwipeMinVelocity || velocityX < 2 * std::abs(velocityY)) return;
  controls->m_back();
}

gboolean BackControls::onShortcut(GtkWidget*, GVariant*, gpointer self) {
  static_cast<BackControls*>(self)->m_back();
  return TRUE;
}

}  // namespace lumbra
