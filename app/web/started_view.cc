/*
 * Keeps a view until take() hands it over or the shell enters its Error phase. Both paths end in
 * drop(), which also stops the listening.
 */
#include "app/web/started_view.h"

#include <utility>

#include "app/shell/app_shell.h"

namespace lumbra {

StartedView::StartedView(const std::shared_ptr<AppShell>& shell, gobject::GRef<WebKitWebView> view)
    : m_shell(shell), m_view(std::move(view)) {
  if (!m_view || !shell) return;
  m_listener = shell->listen([this] {
    auto owner = m_shell.lock();
    if (owner && owner->state().phase == ShellPhase::Error) drop();
  });
}

StartedView::~StartedView() { drop(); }

gobject::GRef<WebKitWebView> StartedView::take() {
  // Emptied first, so drop() finds no view to release and only removes the listener.
  auto view = std::exchange(m_view, {});
  drop();
  return view;
}

void StartedView::drop() {
  m_view = {};
  if (!m_listener) return;
  // Removing a listener while it is being notified is allowed.
  if (auto shell = m_shell.lock()) shell->unlisten(m_listener);
  m_listener = 0;
}

}  // namespace lumbra
