/*
 * Turns channel calls into calls on the shared PushClient and its apps into channel maps. The
 * plugin holds no apps itself, so what it lists is whatever the client has at that moment.
 */
#include "runner/push_core_plugin.h"

#include "protocol/channel_names.h"
#include "runner/channel_args.h"

namespace lumbra::runner {

namespace names = channels::names::push_core;

channels::ChannelValue pushAppToChannel(const PushApp& app) {
  return channels::ChannelMap{{"name", app.name}, {"options", app.options}};
}

PushCorePlugin::PushCorePlugin(channels::BinaryMessenger& messenger, PushClient& client)
    : ChannelPlugin(messenger, names::kChannel), m_client(client) {}

void PushCorePlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kInitializeApp) return initializeApp(call.arguments, responder);
  if (call.method == names::kGetApps) {
    channels::ChannelList list;
    for (const auto& app : m_client.apps()) list.push_back(pushAppToChannel(app));
    return responder.success(std::move(list));
  }
  responder.notImplemented();
}

void PushCorePlugin::initializeApp(const channels::ChannelValue& args, const channels::MethodResponder& responder) {
  // A call without a name means the default app, the one push messaging requires before it serves
  // calls.
  std::string name = argText(args, "name").value_or(std::string(names::kDefaultAppName));
  const channels::ChannelValue* options = args.find("options");
  // Tested before map() is used below; a missing "options" and one of another type get the same
  // error.
  if (!options || !options->ifMap()) {
    return responder.error("invalid-options", "initializeApp needs an \"options\" map");
  }
  try {
    // The client runs before success() is called, so when it throws, for example on a second app
    // of the same name, the catch gives the only reply.
    responder.success(pushAppToChannel(m_client.initializeApp(name, options->map())));
  } catch (const PushError& e) {
    responder.error(e.code(), e.what());
  }
}

}  // namespace lumbra::runner
