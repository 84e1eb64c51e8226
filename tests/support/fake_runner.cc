/*
 * Plays the program's end of the native channels: a table keyed by channel and method picks the
 * answer, and each call's count and latest arguments are kept for the test. Registering a method
 * installs its channel's single dispatcher on first use; registering it again replaces the earlier
 * handler. The messenger is installed for the whole process, so one instance should live at a
 * time.
 */
#include "support/fake_runner.h"

#include "app/platform/native/native_channels.h"

namespace lumbra::testing {

FakeRunner::FakeRunner() : m_library(std::make_shared<channels::AbiMessenger>(m_harness.abi())) {
  installNativeMessenger(m_library);
}

FakeRunner::~FakeRunner() { installNativeMessenger(nullptr); }

void FakeRunner::ensureChannel(const std::string& channel) {
  if (m_channels[channel]) return;
  m_channels[channel] = true;
  channels::MethodChannel(m_harness.host(), channel)
      .setMethodCallHandler([this, channel](const channels::MethodCall& call, channels::MethodResponder out) {
        Key key{channel, call.method};
        // Recorded before the lookup, so a call without a handler still counts, provided that its
        // channel was set up earlier.
        ++m_calls[key];
        m_lastArguments[key] = call.arguments;
        auto it = m_handlers.find(key);
        if (it == m_handlers.end()) return out.notImplemented();
        it->second(call, out);
      });
}

void FakeRunner::handle(const std::string& channel, const std::string& method, Handler handler) {
  ensureChannel(channel);
  m_handlers[{channel, method}] = std::move(handler);
}

void FakeRunner::answer(const std::string& channel, const std::string& method, channels::ChannelValue value) {
  handle(channel, method,
         [value](const channels::MethodCall&, const channels::MethodResponder& out) { out.success(value); });
}

void FakeRunner::fail(const std::string& channel, const std::string& method, std::string code, std::string message) {
  handle(channel, method, [code, message](const channels::MethodCall&, const channels::MethodResponder& out) {
    out.error(code, message);
  });
}

// The channel's dispatcher stays, so later calls are still recorded but get notImplemented.
void FakeRunner::remove(const std::string& channel, const std::string& method) { m_handlers.erase({channel, method}); }

int FakeRunner::calls(const std::string& channel, const std::string& method) const {
  auto it = m_calls.find({channel, method});
  return it == m_calls.end() ? 0 : it->second;
}

channels::ChannelValue FakeRunner::lastArguments(const std::string& channel, const std::string& method) const {
  auto it = m_lastArguments.find({channel, method});
  return it == m_lastArguments.end() ? channels::ChannelValue() : it->second;
}

}  // namespace lumbra::testing
