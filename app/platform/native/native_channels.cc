/*
 * Keeps one process-wide messenger and a table of handlers by channel name, and turns the outcome
 * of each outgoing call into a NativeResult. The table outlasts any messenger: handlers are
 * recorded there first and registered with whichever messenger is installed, so setting handlers
 * and installing a messenger may happen in either order. No lock guards this state.
 */
#include "app/platform/native/native_channels.h"

#include <map>

namespace lumbra {

namespace {

struct NativeChannels {
  std::shared_ptr<channels::BinaryMessenger> messenger;
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, channels::MethodCallHandler, std::less<>> handlers;
};

NativeChannels& state() {
  static NativeChannels* instance = new NativeChannels();  // lives until the process ends
  return *instance;
}

}  // namespace

NativeResult NativeResult::ofValue(channels::ChannelValue value) {
  NativeResult r;
  r.m_kind = Kind::Value;
  r.m_value = std::move(value);
  return r;
}

NativeResult NativeResult::ofNativeError(channels::MethodError error) {
  NativeResult r;
  r.m_kind = Kind::NativeError;
  // The text is taken before the error is moved from on the next line.
  r.m_text = error.describe();
  r.m_error = std::move(error);
  return r;
}

// A default-constructed result already has the kind NotImplemented and an empty text.
NativeResult NativeResult::ofNotImplemented() { return NativeResult(); }

NativeResult NativeResult::ofFailure(std::string text) {
  NativeResult r;
  r.m_kind = Kind::Failed;
  r.m_text = std::move(text);
  return r;
}

std::string notAvailableMessage(std::string_view channel) {
  return std::string(channel) + " not available on this platform";
}

std::string unexpectedAnswerMessage(std::string_view channel, std::string_view method,
                                    const channels::ChannelValue& answer) {
  std::string text(channel);
  text += '.';
  text += method;
  text += " answered ";
  text += answer.debugString();
  return text;
}

void installNativeMessenger(std::shared_ptr<channels::BinaryMessenger> messenger) {
  NativeChannels& s = state();
  // The old messenger is cleared of the handlers while it is still held here, since others may
  // share it and could go on delivering calls to them.
  if (s.messenger) {
    for (const auto& [channel, handler] : s.handlers) s.messenger->setHandler(channel, nullptr);
  }
  s.messenger = std::move(messenger);
  if (s.messenger) {
    for (const auto& [channel, handler] : s.handlers) {
      channels::MethodChannel(*s.messenger, channel).setMethodCallHandler(handler);
    }
  }
}

bool hasNativeMessenger() { return state().messenger != nullptr; }

namespace {

// The parameters are taken by value because a coroutine keeps them in its frame: the messenger and
// both names stay valid while the call is suspended, even if another messenger is installed
// meanwhile.
async::Task<NativeResult> callOn(std::shared_ptr<channels::BinaryMessenger> messenger, std::string channel,
                                 std::string method, channels::ChannelValue arguments) {
  if (!messenger) co_return NativeResult::ofNotImplemented();
  channels::MethodReply reply;
  // Exceptions from making the call or awaiting its reply become Failed results, which is how
  // callers can do without a try block.
  try {
    reply = co_await channels::MethodChannel(*messenger, channel).call(method, std::move(arguments));
  } catch (const std::exception& e) {
    co_return NativeResult::ofFailure(e.what());
  } catch (...) {
    co_return NativeResult::ofFailure("unknown failure of " + channel + "." + method);
  }
  switch (reply.kind()) {
    case channels::MethodReply::Kind::Success: co_return NativeResult::ofValue(reply.value());
    case channels::MethodReply::Kind::Error: co_return NativeResult::ofNativeError(reply.error());
    case channels::MethodReply::Kind::NotImplemented: co_return NativeResult::ofNotImplemented();
  }
  // Reached only if the reply's kind is none of the three above.
  co_return NativeResult::ofFailure("unknown reply of " + channel + "." + method);
}

}  // namespace

async::Task<NativeResult> callNative(std::string_view channel, std::string_view method,
                                     channels::ChannelValue arguments) {
  // Not a coroutine itself: the names are copied now, so the task may be
  // awaited after the caller's views are gone. The messenger is the one
  // installed when the call was made, held until its reply.
  return callOn(state().messenger, std::string(channel), std::string(method), std::move(arguments));
}

void setNativeCallHandler(std::string_view channel, channels::MethodCallHandler handler) {
  NativeChannels& s = state();
  if (handler) {
    // Copied rather than moved, as the same handler is passed to the messenger below.
    s.handlers.insert_or_assign(std::string(channel), handler);
  } else if (auto it = s.handlers.find(channel); it != s.handlers.end()) {
    s.handlers.erase(it);
  }
  // An empty handler is passed on too, so a removal reaches the installed messenger as well as the
  // table. Without a messenger only the table changes.
  if (s.messenger) {
    channels::MethodChannel(*s.messenger, std::string(channel)).setMethodCallHandler(handler);
  }
}

}  // namespace lumbra
