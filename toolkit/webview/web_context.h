// One-time set-up of WebKit's default web context for the web view facility:
// where the web process extension (webext/) is loaded from, that directory
// made readable inside WebKit's sandbox, and the extension's initialization
// data. It must run before the first WebKitWebView exists: WebKit reads all of
// this when it starts the first web process, and adding a sandbox path after
// that is fatal.
//
//   WebContext::setUp();                  // at start, before any web view
//   GtkWidget* view = webkit_web_view_new();
#pragma once

#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace lumbra::webview {

struct WebContextOptions {
  // Optional: when not empty, the web process refuses calls to any other
  // handler name without asking the UI process. Each view still answers only
  // the names registered on it.
  std::vector<std::string> handlerNames;
};

class WebContext {
 public:
  // Sets up the default context on the first call and returns it; later calls
  // return it unchanged (their options are ignored, with a warning if they
  // differ).
  static WebKitWebContext* setUp(const WebContextOptions& options = {});
  static bool isSetUp();

  // The directory the extension is loaded from: the build tree's extension
  // directory when this code runs from the build tree, otherwise the
  // `webext` directory next to the library (or program) holding this code.
  static std::string extensionDirectory();
};

}  // namespace lumbra::webview
