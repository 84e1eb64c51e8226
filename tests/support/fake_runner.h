// The program's end of the native channels for library tests: answers what a
// test tells it to, counts the calls, and installs the library's messenger so
// that callNative() reaches it.
//
//   FakeRunner runner;
//   runner.answer("device_security_channel", "getDisplayCount", 2);
//   runner.fail("device_security_channel", "getAvailableStorageMB", "io", "disk busy");
//   ... dispatch ...
//   EXPECT_EQ(runner.calls("device_security_channel", "getDisplayCount"), 1);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "support/channel_harness.h"
#include "toolkit/channels/abi_messenger.h"
#include "toolkit/channels/method_channel.h"

namespace lumbra::testing {

class FakeRunner {
 public:
  using Handler = std::function<void(const channels::MethodCall&, const channels::MethodResponder&)>;

  // Installs the library's messenger; the destructor removes it.
  FakeRunner();
  ~FakeRunner();
  FakeRunner(const FakeRunner&) = delete;
  FakeRunner& operator=(const FakeRunner&) = delete;

  void handle(const std::string& channel, const std::string& method, Handler handler);
  void answer(const std::string& channel, const std::string& method, channels::ChannelValue value);
  void fail(const std::string& channel, const std::string& method, std::string code, std::string message);
  // Forgets the method: it is answered "not implemented" again.
  void remove(const std::string& channel, const std::string& method);

  int calls(const std::string& channel, const std::string& method) const;
  // The arguments of the latest call of the method (null when none).
  channels::ChannelValue lastArguments(const std::string& channel, const std::string& method) const;

  // A call from the program to the library (events).
  channels::MethodReply callLibrary(std::string_view channel, std::string_view method,
                                    const channels::ChannelValue& arguments = {}) {
    return m_harness.callLibrary(channel, method, arguments);
  }
  ChannelHarness& harness() { return m_harness; }

 private:
  using Key = std::pair<std::string, std::string>;
  void ensureChannel(const std::string& channel);

  ChannelHarness m_harness;
  std::shared_ptr<channels::AbiMessenger> m_library;
  std::map<Key, Handler> m_handlers;
  std::map<Key, int> m_calls;
  std::map<Key, channels::ChannelValue> m_lastArguments;
  std::map<std::string, bool> m_channels;
};

}  // namespace lumbra::testing
