/*
 * Makes a method call from either end of the paired messengers and turns the callback's answer
 * into a return value or an exception, so a test can read it in one expression.
 */
#include "support/channel_harness.h"

#include <optional>
#include <stdexcept>

#include "toolkit/channels/method_channel.h"

namespace lumbra::testing {

namespace {

channels::MethodReply callOn(channels::BinaryMessenger& messenger, std::string_view channel, std::string_view method,
                             const channels::ChannelValue& arguments) {
  std::optional<channels::MethodReply> reply;
  std::exception_ptr failure;
  channels::MethodChannel(messenger, std::string(channel))
      .invokeMethod(method, arguments, [&](channels::MethodReply r, std::exception_ptr f) {
        reply = std::move(r);
        failure = f;
      });
  // Checked first because the callback fills reply even when it carries a failure; without this a
  // failed call would pass for an ordinary answer.
  if (failure) std::rethrow_exception(failure);
  // The callback writes to this function's locals by reference, so handlers must answer before
  // invokeMethod returns.
  if (!reply) throw std::logic_error("the call was not answered synchronously");
  return std::move(*reply);
}

}  // namespace

channels::MethodReply ChannelHarness::call(std::string_view channel, std::string_view method,
                                           const channels::ChannelValue& arguments) {
  return callOn(m_library, channel, method, arguments);
}

channels::MethodReply ChannelHarness::callLibrary(std::string_view channel, std::string_view method,
                                                  const channels::ChannelValue& arguments) {
  return callOn(m_hub.host(), channel, method, arguments);
}

}  // namespace lumbra::testing
