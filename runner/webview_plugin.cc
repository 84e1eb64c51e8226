/*
 * Answers one method with the directory text handed over at construction, which is not checked or
 * changed here; a call to another method is answered as not implemented.
 */
#include "runner/webview_plugin.h"

#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::webview;

WebViewPlugin::WebViewPlugin(channels::BinaryMessenger& messenger, std::string extensionDir)
    : ChannelPlugin(messenger, names::kChannel), m_extensionDir(std::move(extensionDir)) {}

void WebViewPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kGetWebExtensionDirectory) return responder.success(m_extensionDir);
  responder.notImplemented();
}

}  // namespace lumbra::runner
