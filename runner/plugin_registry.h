// The plugins the program registers, each by kind, in registration order. A
// plugin answers its own channels for as long as it lives; the registry lives
// as long as the window.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/channels/method_channel.h"

namespace lumbra::runner {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

// A plugin answering one channel: its handler is installed on construction
// and removed on destruction.
class ChannelPlugin : public Plugin {
 public:
  ~ChannelPlugin() override;
  ChannelPlugin(const ChannelPlugin&) = delete;
  ChannelPlugin& operator=(const ChannelPlugin&) = delete;

 protected:
  ChannelPlugin(channels::BinaryMessenger& messenger, std::string_view channel);
  virtual void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) = 0;
  channels::BinaryMessenger& messenger() const { return m_messenger; }

 private:
  channels::BinaryMessenger& m_messenger;
  channels::MethodChannel m_channel;
};

class PluginRegistry {
 public:
  PluginRegistry() = default;
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;
  // Later plugins may use earlier ones: they go in reverse order.
  ~PluginRegistry();

  template <typename T>
  T& add(std::string kind, std::unique_ptr<T> plugin) {
    T& ref = *plugin;
    m_plugins.emplace_back(std::move(kind), std::move(plugin));
    return ref;
  }

  std::vector<std::string> kinds() const;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<Plugin>>> m_plugins;
};

}  // namespace lumbra::runner
