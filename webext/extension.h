// The web process side of the web view facility: one instance per web
// process, created by the module entry (main.cc) with the initialization
// data of the UI process, alive until the process ends.
//
// It gives every frame its window.AppHost (app_host.h) and forwards the
// page's console messages to the UI process.
#pragma once

#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

namespace lumbra::webext {

struct ExtensionOptions {
  // When not empty, calls to other handler names are refused here already.
  std::vector<std::string> handlerNames;
};

class Extension {
 public:
  Extension(WebKitWebProcessExtension* extension, ExtensionOptions options);
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  const ExtensionOptions& options() const { return m_options; }

 private:
  static void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer self);
  static void onWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer self);
  static void onConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer);
  static gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer);

  ExtensionOptions m_options;
};

}  // namespace lumbra::webext
