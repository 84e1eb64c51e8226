/*
 * Gathers facts about this process anew on each call, with nothing cached. Environment lookups
 * join the start-up block with the live environment, and the inspector check runs on those lookups
 * before it asks the shell's view for its settings.
 */
#include "app/web/system_integrity_facts.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "toolkit/webview/web_context.h"

namespace lumbra {

namespace {

// The value of `name` in the environment the process was started with.
std::optional<std::string> startupValue(std::string_view name) {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Entries end in a NUL byte. Looking for "AB" in "ABC=1", "AB=2" passes over the first, whose
  // character at index 2 is 'C' rather than '=', and returns "2". An unreadable file gives an
  // empty block, so nothing is found.
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    std::string_view entry(block.data() + at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

bool setAndNotEmpty(const std::vector<std::string>& values) {
  for (const auto& value : values)
    if (!value.empty()) return true;
  return false;
}

}  // namespace

SystemIntegrityFacts::SystemIntegrityFacts(std::function<WebKitWebView*()> shellView)
    : m_shellView(std::move(shellView)) {}

std::filesystem::path SystemIntegrityFacts::extensionDirectory() const {
  return webview::WebContext::extensionDirectory();
}

std::vector<std::string> SystemIntegrityFacts::environmentValues(std::string_view name) const {
  std::vector<std::string> values;
  // A variable unchanged since start-up is listed twice, and one set to nothing adds an empty
  // string, which inspectorEnabled() does not count as set.
  if (auto atStart = startupValue(name)) values.push_back(std::move(*atStart));
  if (const char* now = std::getenv(std::string(name).c_str())) values.emplace_back(now);
  return values;
}

bool SystemIntegrityFacts::inspectorEnabled() const {
  // WebKit opens its remote inspector to anyone who can reach these addresses.
  for (const char* variable : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"})
    if (setAndNotEmpty(environmentValues(variable))) return true;
  WebKitWebView* view = m_shellView ? m_shellView() : nullptr;
  return view && webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
}

}  // namespace lumbra
