#include "runner/app_library.h"

#include <dlfcn.h>

namespace lumbra::runner {

AppLibrary::AppLibrary(const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    m_failure = error ? error : ("cannot load " + path.string());
    return;
  }
  m_start = reinterpret_cast<LumbraAppStartFn>(dlsym(handle, LUMBRA_APP_START_SYMBOL));
  m_writeOut = reinterpret_cast<LumbraAppWriteOutFn>(dlsym(handle, LUMBRA_APP_WRITE_OUT_SYMBOL));
  if (!m_start) m_failure = path.string() + " has no " LUMBRA_APP_START_SYMBOL;
  if (m_start && !m_writeOut) {
    m_start = nullptr;
    m_failure = path.string() + " has no " LUMBRA_APP_WRITE_OUT_SYMBOL;
  }
}

bool AppLibrary::start(const LumbraHostApi& host) {
  if (!m_start) return false;
  int status = m_start(&host);
  if (status != 0) {
    m_failure = "the application library did not start (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace lumbra::runner
