// window.AppHost in one frame of a page:
//
//   AppHost.callHandler(name, ...args) -> Promise
//
// The arguments are turned into a JSON array text in the page, sent to the
// UI process as a Handler.Call (over the page's CallChannel) together with the frame's URI, its document's
// security origin and its main-frame flag as WebKit knows them (never
// anything the page says about itself), and
// the promise settles with the reply: resolved with the JSON-decoded value, or
// rejected with the error text (a string).
#pragma once

#include <webkit/webkit-web-process-extension.h>

#include "webext/extension.h"

namespace lumbra::webext {

class AppHost {
 public:
  // Called from window-object-cleared of the default script world, i.e. each
  // time the frame gets a fresh global object.
  static void install(const ExtensionOptions& options, WebKitWebPage* page, WebKitFrame* frame);
};

}  // namespace lumbra::webext
