// A named channel of method calls in the standard codec, over a messenger.
//
// Answering side:
//   MethodChannel channel(messenger, "wakelock_channel");
//   channel.setMethodCallHandler([](const MethodCall& call, MethodResponder out) {
//     if (call.method == "enableWakelock") return out.success(true);
//     out.notImplemented();
//   });
//
// Calling side:
//   MethodReply reply = co_await channel.call("getDisplayCount");
//
// A call the other side cannot decode is answered with the error code
// "malformed-call"; a handler that throws is answered with "native-failure".
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/async/task.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/channel_codec.h"

namespace lumbra::channels {

// Answers one method call. Copies share the one answer; the first wins. A call
// whose responder is dropped unanswered is answered "not implemented".
class MethodResponder {
 public:
  explicit MethodResponder(BinaryReply reply) : m_reply(std::move(reply)) {}

  void success(ChannelValue value = {}) const;
  void error(std::string code, std::optional<std::string> message = std::nullopt, ChannelValue details = {}) const;
  void notImplemented() const;
  void reply(const MethodReply& reply) const;
  bool answered() const { return m_reply.answered(); }

 private:
  BinaryReply m_reply;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResponder responder)>;

// The outcome of a call made on a channel: the decoded reply, or why there is
// none (the reply could not be decoded).
using ReplyCallback = std::function<void(MethodReply reply, std::exception_ptr failure)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name) : m_messenger(&messenger), m_name(std::move(name)) {}

  const std::string& name() const { return m_name; }

  // Answers what the other side calls on this channel; an empty handler removes it.
  void setMethodCallHandler(MethodCallHandler handler) const;

  // Calls a method of the other side. Throws ChannelCodecError at once when the
  // arguments cannot be encoded.
  void invokeMethod(std::string_view method, const ChannelValue& arguments, ReplyCallback callback) const;
  // The same as a task: the reply, or the decoding failure rethrown.
  async::Task<MethodReply> call(std::string method, ChannelValue arguments = {}) const;

 private:
  BinaryMessenger* m_messenger;
  std::string m_name;
};

}  // namespace lumbra::channels
