// Embedded web view plugin: webview_channel. The web view lives in the
// library; the program tells it where the web process extension was installed.
#pragma once

#include <string>

#include "runner/plugin_registry.h"

namespace lumbra::runner {

class WebViewPlugin : public ChannelPlugin {
 public:
  WebViewPlugin(channels::BinaryMessenger& messenger, std::string extensionDir);

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
  std::string m_extensionDir;
};

}  // namespace lumbra::runner
