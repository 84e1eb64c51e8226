// The web view started with the process (ShellWebPage::startView), held for
// the shell's first page until it takes it. A boot that fails before there
// is a page drops the view at once, and with it WebKit's web process, rather
// than keeping both idle behind the error screen until the window closes; a
// page made later (after a retry) starts a view of its own.
//
//   auto held = std::make_shared<StartedView>(shell, ShellWebPage::startView());
//   auto page = ShellWebPage::create(shell, install, identity, held->take());
#pragma once

#include <webkit/webkit.h>

#include <memory>

#include "toolkit/gobject/gref.h"

namespace lumbra {

class AppShell;

class StartedView {
 public:
  StartedView(const std::shared_ptr<AppShell>& shell, gobject::GRef<WebKitWebView> view);
  ~StartedView();
  StartedView(const StartedView&) = delete;
  StartedView& operator=(const StartedView&) = delete;

  // The view, once; empty afterwards and after a failed boot.
  gobject::GRef<WebKitWebView> take();
  bool held() const { return static_cast<bool>(m_view); }

 private:
  void drop();

  std::weak_ptr<AppShell> m_shell;
  int m_listener = 0;
  gobject::GRef<WebKitWebView> m_view;
};

}  // namespace lumbra
