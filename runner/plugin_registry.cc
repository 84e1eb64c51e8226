#include "runner/plugin_registry.h"

namespace lumbra::runner {

ChannelPlugin::ChannelPlugin(channels::BinaryMessenger& messenger, std::string_view channel)
    : m_messenger(messenger), m_channel(messenger, std::string(channel)) {
  // The handler reaches the subclass only when a call arrives, after
  // construction has finished.
  m_channel.setMethodCallHandler(
      [this](const channels::MethodCall& call, channels::MethodResponder responder) { handle(call, responder); });
}

ChannelPlugin::~ChannelPlugin() { m_channel.setMethodCallHandler(nullptr); }

PluginRegistry::~PluginRegistry() {
  while (!m_plugins.empty()) m_plugins.pop_back();
}

std::vector<std::string> PluginRegistry::kinds() const {
  std::vector<std::string> out;
  for (const auto& [kind, plugin] : m_plugins) out.push_back(kind);
  return out;
}

}  // namespace lumbra::runner
