/*
 * Turns the result kinds of callNative into a plain return value or a NativeCallError, whose code
 * lets a caller tell a missing channel from a reported error.
 */
#include "app/platform/native/native_call.h"

#include "app/platform/native/native_channels.h"

namespace lumbra {

async::Task<channels::ChannelValue> callNativeOrThrow(std::string channel, std::string method,
                                                      channels::ChannelValue arguments) {
  NativeResult r = co_await callNative(channel, method, std::move(arguments));
  switch (r.kind()) {
    case NativeResult::Kind::Value: co_return r.value();
    case NativeResult::Kind::NativeError: throw NativeCallError(r.nativeError().code, r.errorText());
    case NativeResult::Kind::NotImplemented:
      throw NativeCallError(std::string(kNotImplementedCode), notAvailableMessage(channel));
    // Shares the throw after the switch, where the empty code marks a failure that has no code of
    // its own.
    case NativeResult::Kind::Failed: break;
  }
  throw NativeCallError("", r.errorText());
}

}  // namespace lumbra
