// What a page's AppHost.callHandler(name, ...args) and its console deliver to
// the UI process (script_handlers.h).
#pragma once

#include <string>

#include "base/json.h"
#include "protocol/web_process_messages.h"

namespace lumbra::webview {

struct HandlerCall {
  // The page's arguments, decoded: always a JSON array, possibly empty.
  Json args = Json::array();
  // URI of the calling frame as WebKit reports it for the frame whose
  // AppHost was called, and the security origin of the document it shows
  // ("null" when opaque); with isMainFrame, the only basis for deciding who
  // calls (callerOrigin, origin.h). Nothing inside args may be trusted for
  // that: the page writes args.
  std::string frameUri;
  std::string securityOrigin;
  bool isMainFrame = false;
};

// Which frames may reach a handler. Calls from other frames are answered as
// if the handler did not exist.
enum class FrameScope { AllFrames, MainFrameOnly };

using ConsoleLevel = webext::ConsoleLevel;

struct ConsoleMessage {
  ConsoleLevel level = ConsoleLevel::Log;
  std::string text;
  std::string sourceId;  // script URI, may be empty
  unsigned line = 0;
};

}  // namespace lumbra::webview
