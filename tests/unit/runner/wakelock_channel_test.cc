/*
 * Sends enable and disable calls through the harness to a WakelockChannel and watches their effect
 * on a fake inhibitor that records which cookies are held. The channel turns repeated enables into
 * one inhibition, keeps its cookie, and hands it back on disable. Refusals are switched on in the
 * fake to check that the channel's state follows what the inhibitor really did. The last test
 * covers calls made before, during and after the channel's life.
 */
#include "runner/wakelock_channel.h"

#include <set>

#include <gtest/gtest.h>

#include "protocol/channel_names.h"
#include "support/channel_harness.h"

using namespace lumbra::channels;
using lumbra::runner::IdleInhibitor;
using lumbra::runner::WakelockChannel;
using lumbra::testing::ChannelHarness;
namespace wakelock = lumbra::channels::names::wakelock;

namespace {

// Hands out cookies and remembers which inhibitions are held.
class FakeInhibitor : public IdleInhibitor {
 public:
  bool refuseInhibit = false;
  bool refuseRelease = false;
  std::set<std::uint32_t> held;
  int inhibitCalls = 0;

  std::uint32_t inhibit(std::string_view reason) override {
    ++inhibitCalls;
    lastReason = std::string(reason);
    // Cookie 0 means refusal. The attempt is counted, but nothing is held and no cookie number is
    // used up.
    if (refuseInhibit) return 0;
    // Cookies run 41, 42 and so on, so a granted one is never mistaken for the 0 of a refusal.
    held.insert(m_next);
    return m_next++;
  }
  bool release(std::uint32_t cookie) override {
    if (refuseRelease) return false;
    // True only for a cookie that is held now, so an unknown cookie or a second release fails.
    return held.erase(cookie) == 1;
  }
  std::string lastReason;

 private:
  std::uint32_t m_next = 41;
};

class WakelockChannelTest : public ::testing::Test {
 protected:
  ChannelValue call(std::string_view method) {
    MethodReply reply = harness.call(wakelock::kChannel, method);
    EXPECT_EQ(reply.kind(), MethodReply::Kind::Success) << method;
    return reply.value();
  }

  ChannelHarness harness;
  FakeInhibitor inhibitor;
  // Declared last, as it uses the harness and the inhibitor from its construction on and must be
  // destroyed before them.
  WakelockChannel channel{harness.host(), inhibitor};
};

}  // namespace

TEST_F(WakelockChannelTest, EnableTwiceThenDisableOnceHoldsOneInhibitionThenNone) {
  EXPECT_EQ(call(wakelock::kEnable), ChannelValue(true));
  EXPECT_EQ(call(wakelock::kEnable), ChannelValue(true));
  // The second enable answered true without asking the inhibitor again; a second cookie would have
  // stayed held after the single disable below.
  EXPECT_EQ(inhibitor.inhibitCalls, 1);
  EXPECT_EQ(inhibitor.held.size(), 1u);
  EXPECT_FALSE(inhibitor.lastReason.empty());
  EXPECT_TRUE(channel.isWakelockEnabled());

  EXPECT_EQ(call(wakelock::kDisable), ChannelValue(true));
  EXPECT_TRUE(inhibitor.held.empty());
  EXPECT_FALSE(channel.isWakelockEnabled());
}

TEST_F(WakelockChannelTest, DisableWithoutEnableAnswersTrue) {
  // Nothing is held, so the wanted state is already reached and counts as success.
  EXPECT_EQ(call(wakelock::kDisable), ChannelValue(true));
  EXPECT_FALSE(channel.isWakelockEnabled());
}

TEST_F(WakelockChannelTest, ARefusedRequestLeavesTheStateAsItWas) {
  inhibitor.refuseInhibit = true;  // cookie 0
  EXPECT_EQ(call(wakelock::kEnable), ChannelValue(false));
  EXPECT_FALSE(channel.isWakelockEnabled());
  EXPECT_EQ(call(wakelock::kDisable), ChannelValue(true));  // still Off

  inhibitor.refuseInhibit = false;
  EXPECT_EQ(call(wakelock::kEnable), ChannelValue(true));
  inhibitor.refuseRelease = true;
  EXPECT_EQ(call(wakelock::kDisable), ChannelValue(false));
  // The inhibition is still in force after the failed release, so the channel must go on reporting
  // it as enabled.
  EXPECT_TRUE(channel.isWakelockEnabled());
  EXPECT_EQ(inhibitor.held.size(), 1u);

  // The cookie kept across the failure is the one released later.
  inhibitor.refuseRelease = false;
  // The fake releases only cookies it holds, so true here shows that the channel had kept 41 and
  // not dropped it at the failure.
  EXPECT_EQ(call(wakelock::kDisable), ChannelValue(true));
  EXPECT_TRUE(inhibitor.held.empty());
}

TEST_F(WakelockChannelTest, OtherMethodsAreNotImplemented) {
  for (std::string_view method : {"EnableWakelock", "enablewakelock", "DISABLEWAKELOCK", "toggle", ""}) {
    EXPECT_EQ(harness.call(wakelock::kChannel, method).kind(), MethodReply::Kind::NotImplemented) << method;
  }
  // An unknown name, the empty one included, never reaches the inhibitor.
  EXPECT_EQ(inhibitor.inhibitCalls, 0);
}

TEST(WakelockChannelLifetime, CallsAfterTheChannelIsGoneAreNotImplemented) {
  ChannelHarness harness;
  FakeInhibitor inhibitor;
  EXPECT_EQ(harness.call(wakelock::kChannel, wakelock::kEnable).kind(), MethodReply::Kind::NotImplemented);
  {
    // The handler exists exactly as long as this object: the same call is not implemented before
    // the block and again after it.
    WakelockChannel channel(harness.host(), inhibitor);
    EXPECT_EQ(harness.call(wakelock::kChannel, wakelock::kEnable).kind(), MethodReply::Kind::Success);
  }
  EXPECT_EQ(harness.call(wakelock::kChannel, wakelock::kEnable).kind(), MethodReply::Kind::NotImplemented);
}
