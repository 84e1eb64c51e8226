#include "runner/app_library.h"

#include <gmodule.h>

#include <unordered_set>

#include <link.h>

#include "base/file_read.h"

namespace lumbra::runner {

namespace {

// A thread waiting for the loader's locks is woken when they are released,
// but this thread, running on, would take them again first: without a pause
// between two libraries the main thread waited about as long as for a load
// in one go. 0.1 ms after each of the 170-odd libraries lets it in.
constexpr gulong kPauseBetweenLibrariesMicros = 100;

// The file names of the objects loaded so far, as the loader found them:
// the same names as ldd prints.
std::unordered_set<std::string> loadedLibraries() {
  std::unordered_set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::unordered_set<std::string>*>(out)->emplace(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// One library at a time: each load holds the loader's locks for itself only
// (app_library.h). Through GModule, as the library itself (load). A library
// that is not there is left to the library's own load, which says what it
// misses. Each one stays loaded, as the library that needs it will. About
// 70 of them came with the program (GTK and what it needs): those would only
// cost a pause each.
void loadOneByOne(const std::vector<std::string>& libraries) {
  const std::unordered_set<std::string> loaded = loadedLibraries();
  for (const std::string& library : libraries) {
    if (loaded.contains(library)) continue;
    if (GModule* module = g_module_open(library.c_str(), G_MODULE_BIND_LOCAL)) g_module_make_resident(module);
    g_usleep(kPauseBetweenLibrariesMicros);
  }
}

}  // namespace

std::vector<std::string> neededLibraries(std::string_view list) {
  std::vector<std::string> libraries;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // A bare name would be looked for in the working directory first by
    // GModule; a relative path, anywhere; a NUL would cut the path short.
    if (line.size() > 1 && line.front() == '/' && line.find('\0') == std::string_view::npos)
      libraries.emplace_back(line);
  }
  return libraries;
}

// The environment is read here, before the loader thread exists.
AppLibrary::AppLibrary(std::filesystem::path path, std::filesystem::path needed)
    : m_loader([this, path = std::move(path),
                needed = g_getenv("LD_LIBRARY_PATH") ? std::filesystem::path() : std::move(needed)] {
        load(path, needed);
      }) {}

AppLibrary::~AppLibrary() { waitForLoad(); }

void AppLibrary::load(const std::filesystem::path& path, const std::filesystem::path& needed) {
  if (!needed.empty()) loadOneByOne(neededLibraries(readFileContents(needed).value_or(std::string())));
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
  if (g_module_symbol(module, LUMBRA_APP_START_SYMBOL, &start)) m_start = reinterpret_cast<LumbraAppStartFn>(start);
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
