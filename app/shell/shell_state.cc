#include "app/shell/shell_state.h"

namespace lumbra {

int ShellStateStore::listen(Listener listener) {
  int id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

void ShellStateStore::unlisten(int id) { m_listeners.erase(id); }

void ShellStateStore::update(const std::function<void(ShellState&)>& change) {
  if (!m_mounted) return;
  change(m_state);
  // A listener may unlisten itself or others while the change is told.
  auto snapshot = m_listeners;
  for (auto& [id, fn] : snapshot)
    if (m_listeners.count(id)) fn();
}

}  // namespace lumbra
