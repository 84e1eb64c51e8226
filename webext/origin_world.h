// The script world in which the extension reads what WebKit knows of a
// frame's document. The page's scripts run in the default world and cannot
// reach the globals or built-ins of this one, so nothing they do changes
// what is read here.
#pragma once

#include <webkit/webkit-web-process-extension.h>

#include <string>

namespace lumbra::webext {

class OriginWorld {
 public:
  // The security origin of the document `frame` shows, as WebKit serialises
  // it: "null" for an opaque origin (a sandboxed frame, data:).
  static std::string securityOriginOf(WebKitFrame* frame);
  // Whether every frame below `frame`, at any depth, has the origin
  // `origin`; a frame whose origin cannot be read from here (another site,
  // an opaque origin) has another.
  static bool descendantsShare(WebKitFrame* frame, const std::string& origin);

 private:
  static WebKitScriptWorld* world();
};

}  // namespace lumbra::webext
