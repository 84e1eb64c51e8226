// What the bridge needs of the web page it serves, so that the dispatcher and
// every action can be driven without a display. The shell web page
// implements it on WebKit; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace lumbra {

class BridgePage {
 public:
  virtual ~BridgePage() = default;
  // Runs a script in the page's main frame; the outcome is not awaited.
  virtual void evaluateJavaScript(const std::string& script) = 0;
  // Origin (scheme://host[:port]) of the URL the shell itself loaded for the
  // current bundle; absent before any launch.
  virtual std::optional<std::string> contentOrigin() const = 0;
};

// The shell web page's reactions to the lifecycle messages.
struct BridgeCallbacks {
  std::function<void()> onReady;
  std::function<void(const Json& navigation)> onNavigate;  // a map with "route" / "sdkId"
  std::function<void(std::optional<std::string> reason)> onClose;
  std::function<void(const std::string& text)> onSdkError;
};

}  // namespace lumbra
