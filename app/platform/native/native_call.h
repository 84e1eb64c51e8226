// A native channel call whose every failure is an exception: for clients
// whose callers only need to know that, and why, a call failed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/async/task.h"
#include "toolkit/channels/channel_value.h"

namespace lumbra {

// what() is the failure's text: "code: message" for an error the native side
// reported, "<channel> not available on this platform" for a missing one.
class NativeCallError : public std::runtime_error {
 public:
  NativeCallError(std::string code, const std::string& text) : std::runtime_error(text), m_code(std::move(code)) {}
  // The native side's error code; "not-implemented" for a missing channel or
  // method; empty for any other failure.
  const std::string& code() const { return m_code; }

 private:
  std::string m_code;
};

inline constexpr std::string_view kNotImplementedCode = "not-implemented";

// The call's value; throws NativeCallError otherwise.
async::Task<channels::ChannelValue> callNativeOrThrow(std::string channel, std::string method,
                                                      channels::ChannelValue arguments = {});

}  // namespace lumbra
