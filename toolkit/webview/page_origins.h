// Who the documents of a web view's page are, as its web process knows them
// (webext/origin_world.h), for decisions WebKit does not attribute to a
// frame, such as permission requests:
//
//   queryPageOrigins(view, [](std::optional<PageOrigins> origins) {
//     bool mine = origins && origins->allFramesShareIt && origins->mainFrame == own;
//   });
//
// `done` runs once, on the main loop; with nothing when the page cannot
// tell (no extension, the page went away, a malformed reply).
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

namespace lumbra::webview {

struct PageOrigins {
  // The security origin of the main frame's document; "null" when opaque.
  std::string mainFrame;
  // Every frame of the page has that origin.
  bool allFramesShareIt = false;
};

void queryPageOrigins(WebKitWebView* view, std::function<void(std::optional<PageOrigins>)> done);

}  // namespace lumbra::webview
