// Channel calls from the library to the program and back, across the same C
// hand-over that libApp.so receives, and how each outcome reaches a caller.
#include "app/platform/native/native_channels.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/channel_harness.h"
#include "toolkit/async/run.h"
#include "toolkit/channels/abi_messenger.h"
#include "toolkit/channels/method_channel.h"

using namespace lumbra;
using namespace lumbra::channels;
using lumbra::testing::ChannelHarness;

namespace {

// A runner-style channel: "ping" answers, "fail" reports an error, "throw"
// throws, "forget" drops its responder, anything else is not implemented.
void installDemoChannel(BinaryMessenger& host) {
  MethodChannel(host, "demo_channel").setMethodCallHandler([](const MethodCall& call, MethodResponder out) {
    if (call.method == "ping") return out.success(ChannelMap{{"echo", call.arguments}});
    if (call.method == "fail") return out.error("busy", "try later", ChannelMap{{"n", 1}});
    // The exception must not cross the C hand-over. It reaches the caller as a NativeError whose
    // code is "native-failure" and whose message is what() of the exception.
    if (call.method == "throw") throw std::runtime_error("handler broke");
    if (call.method == "forget") return;
    out.notImplemented();
  });
}

// Installs the harness's library end as the library's messenger for one test.
class NativeChannelsTest : public ::testing::Test {
 protected:
  // The program side gets its handler first, then the library side is built on the harness's C
  // interface and made current, so callNative has a working path from the first line of a test.
  void SetUp() override {
    installDemoChannel(m_harness.host());
    m_library = std::make_shared<AbiMessenger>(m_harness.abi());
    installNativeMessenger(m_library);
  }
  // callNative takes no messenger and uses the installed one, which is shared by the whole
  // process. Left installed, it would lead the next test into a harness that has been destroyed.
  void TearDown() override { installNativeMessenger(nullptr); }

  // Runs the asynchronous call to its end, so tests can treat it as an ordinary function that
  // returns the outcome.
  NativeResult call(std::string_view channel, std::string_view method, ChannelValue args = {}) {
    return async::runUntilDone(callNative(channel, method, std::move(args)));
  }

  // Declared before m_library, which is built on its C interface. Members are destroyed in reverse
  // order, so the harness goes last.
  ChannelHarness m_harness;
  std::shared_ptr<AbiMessenger> m_library;
};

}  // namespace

// Each ASSERT on kind() comes before the value or error is read, because those belong to one kind
// of result and mean nothing for another.
TEST_F(NativeChannelsTest, EachOutcomeReachesTheCallerAsItsOwnKind) {
  NativeResult ok = call("demo_channel", "ping", 7);
  ASSERT_EQ(ok.kind(), NativeResult::Kind::Value);
  EXPECT_EQ(ok.value(), ChannelValue(ChannelMap{{"echo", 7}}));

  NativeResult native = call("demo_channel", "fail");
  ASSERT_EQ(native.kind(), NativeResult::Kind::NativeError);
  EXPECT_EQ(native.nativeError().code, "busy");
  EXPECT_EQ(native.nativeError().details, ChannelValue(ChannelMap{{"n", 1}}));
  EXPECT_EQ(native.errorText(), "busy: try later");

  EXPECT_EQ(call("demo_channel", "nothing").kind(), NativeResult::Kind::NotImplemented);
  EXPECT_EQ(call("missing_channel", "ping").kind(), NativeResult::Kind::NotImplemented);
  // A handler that forgets to answer must not leave the caller waiting.
  EXPECT_EQ(call("demo_channel", "forget").kind(), NativeResult::Kind::NotImplemented);

  NativeResult thrown = call("demo_channel", "throw");
  ASSERT_EQ(thrown.kind(), NativeResult::Kind::NativeError);
  EXPECT_EQ(thrown.errorText(), "native-failure: handler broke");
}

// "Ping" reaches the demo handler and falls through its comparisons to notImplemented, while
// "Demo_Channel" finds no handler at all. The caller sees the same kind in both cases.
TEST_F(NativeChannelsTest, MethodNamesAreCaseSensitive) {
  EXPECT_EQ(call("demo_channel", "Ping").kind(), NativeResult::Kind::NotImplemented);
  EXPECT_EQ(call("demo_channel", "PING").kind(), NativeResult::Kind::NotImplemented);
  EXPECT_EQ(call("Demo_Channel", "ping").kind(), NativeResult::Kind::NotImplemented);
}

TEST_F(NativeChannelsTest, AnUnreadableReplyIsAFailureNotANativeError) {
  // A program end that answers bytes outside the codec.
  m_harness.host().setHandler("garbled_channel", [](std::span<const std::uint8_t>, BinaryReply reply) {
    const std::uint8_t junk[] = {0x07, 0xFF};
    reply(junk);
  });
  NativeResult r = call("garbled_channel", "anything");
  // Failed is kept apart from NativeError: no handler reported anything here, the library just
  // could not read the reply.
  EXPECT_EQ(r.kind(), NativeResult::Kind::Failed);
  EXPECT_NE(r.errorText().find("malformed"), std::string::npos) << r.errorText();

  // Arguments that cannot be encoded fail before anything is sent.
  NativeResult bad = call("demo_channel", "ping", std::string("\xFF"));
  // A lone 0xFF is not valid UTF-8, so the string has no encoding. "ping" would have echoed it
  // back as a value, so Failed shows that the call ended before the handler.
  EXPECT_EQ(bad.kind(), NativeResult::Kind::Failed);
}

TEST_F(NativeChannelsTest, AMalformedCallIsAnsweredWithAnError) {
  // Sent through the raw messenger, because a method channel would encode a proper call and this
  // byte could never get out.
  const std::uint8_t junk[] = {0x42};
  std::optional<MethodReply> reply;
  m_harness.library().send("demo_channel", junk,
                           BinaryReply([&](std::span<const std::uint8_t> data) { reply = decodeReply(data); }));
  // Checked straight after send, with no loop run in between, so the reply has to arrive before
  // send returns.
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind(), MethodReply::Kind::Error);
  EXPECT_EQ(reply->error().code, "malformed-call");
}

TEST_F(NativeChannelsTest, EventsFromTheProgramReachLibraryHandlers) {
  std::vector<ChannelValue> taps;
  // Registered before and after installation: both must receive.
  installNativeMessenger(nullptr);
  // No messenger is installed at this point. The registration has to be remembered and attached by
  // the install that follows, or the first call from the program would find no handler.
  setNativeCallHandler("early_events_channel", [&](const MethodCall& call, MethodResponder out) {
    taps.push_back(call.arguments);
    out.success(true);
  });
  installNativeMessenger(m_library);
  setNativeCallHandler("late_events_channel", [&](const MethodCall& call, MethodResponder out) {
    taps.push_back(call.arguments);
    out.success();
  });

  EXPECT_EQ(m_harness.callLibrary("early_events_channel", "onTap", 1).value(), ChannelValue(true));
  // success() without a value is still a Success, unlike a handler that is not there.
  EXPECT_EQ(m_harness.callLibrary("late_events_channel", "onTap", 2).kind(), MethodReply::Kind::Success);
  EXPECT_EQ(taps, (std::vector<ChannelValue>{1, 2}));

  setNativeCallHandler("early_events_channel", nullptr);
  // After removal the channel answers just like one that never had a handler.
  EXPECT_EQ(m_harness.callLibrary("early_events_channel", "onTap", 3).kind(), MethodReply::Kind::NotImplemented);
  EXPECT_EQ(m_harness.callLibrary("never_events_channel", "onTap").kind(), MethodReply::Kind::NotImplemented);
  // Registrations outlive a change of messenger, so they would outlive this test too. The lambda
  // refers to the local taps and must be removed before taps is destroyed.
  setNativeCallHandler("late_events_channel", nullptr);
}

// Clears the messenger itself instead of relying on test order. The call must finish with
// NotImplemented rather than wait for a messenger to appear.
TEST(NativeChannels, BeforeTheMessengerIsInstalledEveryCallIsNotImplemented) {
  installNativeMessenger(nullptr);
  NativeResult r = async::runUntilDone(callNative("wakelock_channel", "enableWakelock"));
  EXPECT_EQ(r.kind(), NativeResult::Kind::NotImplemented);
  EXPECT_EQ(notAvailableMessage("wakelock_channel"), "wakelock_channel not available on this platform");
}

// Copies share one answer. The two-byte reply through the copy is recorded as 2 and the later
// reply through the original is ignored, as is the end of the block. The unused one answers with
// zero bytes when destroyed, recorded as 0 + 100, so the two sources cannot be confused.
TEST(BinaryReply, AnswersOnceAndAnswersEmptyWhenDropped) {
  std::vector<std::size_t> answers;
  {
    BinaryReply reply([&](std::span<const std::uint8_t> data) { answers.push_back(data.size()); });
    BinaryReply copy = reply;
    const std::uint8_t one[] = {0x00, 0x00};
    copy(one);
    reply(one);
  }
  {
    BinaryReply dropped([&](std::span<const std::uint8_t> data) { answers.push_back(data.size() + 100); });
  }
  EXPECT_EQ(answers, (std::vector<std::size_t>{2, 100}));
}

// The program defends itself against a library that breaks the hand-over's
// rules: a second reply to one message is ignored, not freed again.
TEST(HostMessenger, ASecondReplyFromTheLibraryIsIgnored) {
  ChannelHarness h;
  const LumbraMessenger* abi = h.abi();
  // Goes through the C function table directly, because the misuse has to come from below the C++
  // wrappers. The lambda captures nothing, which lets it convert to a plain function pointer.
  abi->set_handler(
      abi->context, "twice_channel",
      [](void*, const char*, const std::uint8_t*, std::size_t, LumbraReplyFn reply, void* reply_data) {
        const std::uint8_t ok[] = {0x00, 0x02};
        reply(reply_data, ok, sizeof ok);
        reply(reply_data, ok, sizeof ok);
      },
      nullptr);
  int answers = 0;
  MethodChannel(h.host(), "twice_channel").invokeMethod("x", nullptr, [&](MethodReply r, std::exception_ptr) {
    ++answers;
    EXPECT_EQ(r.value(), ChannelValue(true));
  });
  // Counts calls of the callback: the first reply is delivered with its value, and the second must
  // not run the callback again.
  EXPECT_EQ(answers, 1);
  abi->set_handler(abi->context, "twice_channel", nullptr, nullptr);
}
