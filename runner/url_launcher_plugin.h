// URL-launcher plugin: url_launcher_channel. Opens a URL in its default
// application (portal-aware through GIO).
#pragma once

#include <functional>
#include <string>

#include "runner/plugin_registry.h"

namespace lumbra::runner {

// The system side of launching, replaceable in tests.
struct UrlOpener {
  // Hands `uri` to its default application; `done` gets whether that worked.
  std::function<void(const std::string& uri, std::function<void(bool)> done)> launch;
  // Some application handles URIs of `scheme`.
  std::function<bool(const std::string& scheme)> hasHandler;

  static UrlOpener system();
};

class UrlLauncherPlugin : public ChannelPlugin {
 public:
  UrlLauncherPlugin(channels::BinaryMessenger& messenger, UrlOpener opener);

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
  UrlOpener m_opener;
};

}  // namespace lumbra::runner
