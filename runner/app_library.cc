#include "runner/app_library.h"

#include <gmodule.h>

namespace lumbra::runner {

AppLibrary::AppLibrary(std::filesystem::path path) : m_loader([this, path = std::move(path)] { load(path); }) {}

AppLibrary::~AppLibrary() { waitForLoad(); }

void AppLibrary::load(const std::filesystem::path& path) {
  // Through GModule, not dlopen: a library's constructor may itself open a
  // module (libsoup's does), which takes GModule's lock inside the dynamic
  // loader's. The main thread meanwhile opens GIO and GTK modules, taking
  // GModule's lock first; a plain dlopen here would take the two in the other
  // order and both threads would wait for ever. GModule's lock is recursive,
  // so holding it across the whole load keeps one order.
  GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (!module) {
    const char* error = g_module_error();
    m_failure = error ? error : ("cannot load " + path.string());
    return;
  }
  g_module_make_resident(module);
  gpointer start = nullptr;
  gpointer writeOut = nullptr;
  if (g_module_symbol(module, LUMBRA_APP_START_SYMBOL, &start))
    m_start = reinterpret_cast<LumbraAppStartFn>(start);
  if (g_module_symbol(module, LUMBRA_APP_WRITE_OUT_SYMBOL, &writeOut))
    m_writeOut = reinterpret_cast<LumbraAppWriteOutFn>(writeOut);
  if (!m_start) m_failure = path.string() + " has no " LUMBRA_APP_START_SYMBOL;
  if (m_start && !m_writeOut) {
    m_start = nullptr;
    m_failure = path.string() + " has no " LUMBRA_APP_WRITE_OUT_SYMBOL;
  }
}

void AppLibrary::waitForLoad() {
  if (m_loader.joinable()) m_loader.join();
}

bool AppLibrary::loaded() {
  waitForLoad();
  return m_start != nullptr;
}

const std::string& AppLibrary::failure() {
  waitForLoad();
  return m_failure;
}

LumbraAppWriteOutFn AppLibrary::writeOut() {
  waitForLoad();
  return m_writeOut;
}

bool AppLibrary::start(const LumbraHostApi& host) {
  waitForLoad();
  if (!m_start) return false;
  int status = m_start(&host);
  if (status != 0) {
    m_failure = "the application library did not start (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace lumbra::runner
