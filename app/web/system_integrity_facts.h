// The integrity facts of this process: the extension directory the web
// context uses, the loader variables of the process's start-up environment
// (/proc/self/environ, what the loader read) and of its environment now, and whether an inspector
// is on: WebKit's remote inspector variables, or the developer extras of the
// shell's web view while one exists.
#pragma once

#include <webkit/webkit.h>

#include <functional>

#include "app/web/integrity_facts.h"

namespace lumbra {

class SystemIntegrityFacts final : public IntegrityFacts {
 public:
  // `shellView` gives the shell's web view, or null while there is none.
  explicit SystemIntegrityFacts(std::function<WebKitWebView*()> shellView = {});

  std::filesystem::path extensionDirectory() const override;
  std::vector<std::string> environmentValues(std::string_view name) const override;
  bool inspectorEnabled() const override;

 private:
  std::function<WebKitWebView*()> m_shellView;
};

}  // namespace lumbra
