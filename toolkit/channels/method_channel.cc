#include "toolkit/channels/method_channel.h"

#include "toolkit/async/completer.h"

namespace lumbra::channels {

void MethodResponder::success(ChannelValue value) const { reply(MethodReply::success(std::move(value))); }

void MethodResponder::error(std::string code, std::optional<std::string> message, ChannelValue details) const {
  reply(MethodReply::error({std::move(code), std::move(message), std::move(details)}));
}

void MethodResponder::notImplemented() const { reply(MethodReply::notImplemented()); }

void MethodResponder::reply(const MethodReply& reply) const {
  if (m_reply.answered()) return;
  ChannelBytes bytes;
  try {
    bytes = encodeReply(reply);
  } catch (const std::exception& e) {
    // A result that cannot cross (invalid UTF-8, too large) still gets an
    // answer, so the caller sees a failure instead of waiting.
    bytes = encodeReply(MethodReply::error({"encode-failed", e.what(), {}}));
  }
  m_reply(bytes);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    m_messenger->setHandler(m_name, nullptr);
    return;
  }
  m_messenger->setHandler(m_name,
                          [handler = std::move(handler)](std::span<const std::uint8_t> message, BinaryReply reply) {
                            MethodResponder responder(std::move(reply));
                            MethodCall call;
                            try {
                              call = decodeMethodCall(message);
                            } catch (const std::exception& e) {
                              responder.error("malformed-call", e.what());
                              return;
                            }
                            try {
                              handler(call, responder);
                            } catch (const std::exception& e) {
                              responder.error("native-failure", e.what());
                            } catch (...) {
                              responder.error("native-failure", "unknown failure");
                            }
                          });
}

void MethodChannel::invokeMethod(std::string_view method, const ChannelValue& arguments, ReplyCallback callback) const {
  ChannelBytes message = encodeMethodCall(method, arguments);
  m_messenger->send(m_name, message, BinaryReply([callback = std::move(callback)](std::span<const std::uint8_t> data) {
                      MethodReply reply;
                      std::exception_ptr failure;
                      try {
                        reply = decodeReply(data);
                      } catch (...) {
                        failure = std::current_exception();
                      }
                      callback(std::move(reply), failure);
                    }));
}

async::Task<MethodReply> MethodChannel::call(std::string method, ChannelValue arguments) const {
  async::Completer<MethodReply> done;
  invokeMethod(method, arguments, [done](MethodReply reply, std::exception_ptr failure) mutable {
    if (failure) {
      done.reject(failure);
    } else {
      done.resolve(std::move(reply));
    }
  });
  co_return co_await done.wait();
}

}  // namespace lumbra::channels
