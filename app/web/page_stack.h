// Full-screen pages shown above the shell web page (the hosted payment page
// and its popups). The shell window provides the stack while the shell is
// mounted (the composition root hands it to those who show pages); without
// one, nothing can be shown.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace lumbra {

class PageStack {
 public:
  virtual ~PageStack() = default;
  // Shows `page` above everything pushed before; `routeName` names it
  // (for example "vl_payment_webview").
  virtual void push(GtkWidget* page, const std::string& routeName) = 0;
  // Removes `page`; harmless when it is not shown.
  virtual void remove(GtkWidget* page) = 0;
  // The window the pages belong to (parent of dialogs).
  virtual GtkWindow* window() const = 0;
};

}  // namespace lumbra
