// Calls from the library to native code, and the events native code sends.
//
// Every caller tells three failures apart and falls back the same way for
// each, with its own log lines:
//
//   NativeResult r = co_await callNative(names::device_security::kChannel,
//                                        names::device_security::kGetDisplayCount);
//   switch (r.kind()) {
//     case NativeResult::Kind::Value: ...             // r.value(), may be null
//     case NativeResult::Kind::NativeError: ...       // log.error("Failed to ...", r.errorText())
//     case NativeResult::Kind::NotImplemented: ...    // log.warn(notAvailableMessage(channel))
//     case NativeResult::Kind::Failed: ...            // Bridge error line with r.errorText()
//   }
//
// The messenger is the one the program handed over at start (app_entry.cc);
// before it is installed every call comes back NotImplemented.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "protocol/channel_names.h"
#include "toolkit/async/task.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/channel_codec.h"
#include "toolkit/channels/method_channel.h"

namespace lumbra {

class NativeResult {
 public:
  enum class Kind {
    Value,           // the native side answered (the value may be null)
    NativeError,     // the native side reported an error
    NotImplemented,  // nobody answers this channel or method
    Failed,          // anything else: the call could not be made or its reply read
  };

  static NativeResult ofValue(channels::ChannelValue value);
  static NativeResult ofNativeError(channels::MethodError error);
  static NativeResult ofNotImplemented();
  static NativeResult ofFailure(std::string text);

  Kind kind() const { return m_kind; }
  bool ok() const { return m_kind == Kind::Value; }
  const channels::ChannelValue& value() const { return m_value; }
  // The error as the native side reported it (NativeError only).
  const channels::MethodError& nativeError() const { return m_error; }
  // The failure's text for log lines: "code: message" for a native error,
  // what went wrong for a failure; empty otherwise.
  const std::string& errorText() const { return m_text; }

 private:
  Kind m_kind = Kind::NotImplemented;
  channels::ChannelValue m_value;
  channels::MethodError m_error;
  std::string m_text;
};

// "<channel> not available on this platform": the warning for NotImplemented.
std::string notAvailableMessage(std::string_view channel);
// "<channel>.<method> answered <value>": for an answer of the wrong type.
std::string unexpectedAnswerMessage(std::string_view channel, std::string_view method,
                                    const channels::ChannelValue& answer);

// Installs the messenger to the program (nullptr removes it). Handlers set
// with setNativeCallHandler move over to the new messenger.
void installNativeMessenger(std::shared_ptr<channels::BinaryMessenger> messenger);
bool hasNativeMessenger();

// Calls `method` on `channel` with `arguments`. Never throws.
async::Task<NativeResult> callNative(std::string_view channel, std::string_view method,
                                     channels::ChannelValue arguments = {});

// Answers the calls that the program makes on `channel` (events such as
// notification taps); an empty handler removes it. Works before the messenger
// is installed: the handler is installed with it.
void setNativeCallHandler(std::string_view channel, channels::MethodCallHandler handler);

}  // namespace lumbra
