// Going back, as a desktop asks for it: mouse button 8, Alt+Left and the Back
// key, and on a touch screen a swipe from the left edge. The controllers sit
// on the host widget in the capture phase, so WebKit never takes these for
// its own history navigation; what going back means is the caller's (the
// shell asks the page, window.__appNavBackPressed).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace lumbra {

class BackControls {
 public:
  // `host` outlives this object; `back` runs on every back request.
  BackControls(GtkWidget* host, std::function<void()> back);
  // Takes the controllers off the host: the host may live on in other hands.
  ~BackControls();
  BackControls(const BackControls&) = delete;
  BackControls& operator=(const BackControls&) = delete;

 private:
  void add(GtkEventController* controller);
  static void onButton(GtkGestureClick* gesture, int presses, double x, double y, gpointer self);
  static void onSwipeBegin(GtkGesture* gesture, GdkEventSequence* sequence, gpointer self);
  static void onSwipe(GtkGestureSwipe* gesture, double velocityX, double velocityY, gpointer self);
  static gboolean onShortcut(GtkWidget* widget, GVariant* args, gpointer self);

  GtkWidget* m_host;
  std::function<void()> m_back;
  double m_swipeStartX = -1;
  std::vector<GtkEventController*> m_controllers;  // owned by m_host
};

}  // namespace lumbra
