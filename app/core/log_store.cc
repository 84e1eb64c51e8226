#include "app/core/log_store.h"

namespace lumbra {

// Interim store: keeps lines in memory until the disk writer lands.
LogStore& LogStore::instance() {
  static LogStore* store = new LogStore();
  return *store;
}

async::Task<void> LogStore::init() {
  m_initialised = true;
  co_return;
}

async::Task<void> LogStore::flush() { co_return; }

void LogStore::append(std::string line) noexcept {
  try {
    if (m_bufferedChars >= 65536) return;
    m_bufferedChars += line.size() + 1;
    m_buffer += line;
    m_buffer += '\n';
  } catch (...) {
  }
}

}  // namespace lumbra
