// The rules the idle sweep and the connection limit act on, with times given
// explicitly: which connection goes first when room is needed, and which have
// outstayed their phase.
#include "app/server/connection_table.h"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using namespace std::chrono_literals;
using Table = ConnectionTable<int>;
using Phase = ConnectionPhase;

// Drives a connection table with hand-made times, so no test waits. Each connection is stood for
// by the address of an int member, and the table hands those addresses back as its answers.
// Handles from add feed enter, touch and remove, while leastRecentlyUsedIdle and expired show the
// resulting order and deadlines. The fixture allows 60 s for the ordinary phases and 5 s for
// Handshake and Closing.
class ConnectionTableTest : public ::testing::Test {
 protected:
  ConnectionTableTest() : table(ConnectionDeadlines{60'000ms, 5'000ms}) {}
  Table::Clock::time_point at(std::chrono::milliseconds t) const { return t0 + t; }

  Table::Clock::time_point t0 = Table::Clock::now();
  Table table;
  int a = 1, b = 2, c = 3, d = 4;
};

TEST_F(ConnectionTableTest, LeastRecentlyUsedIdleSkipsBusyConnectionsAndFollowsActivity) {
  auto ha = table.add(&a, at(0ms));
  auto hb = table.add(&b, at(1ms));
  auto hc = table.add(&c, at(2ms));
  table.enter(ha, Phase::Answering, at(3ms));  // busy: never shed
  EXPECT_EQ(table.leastRecentlyUsedIdle(), &b);
  table.enter(hb, Phase::Waiting, at(4ms));  // b was active again
  EXPECT_EQ(table.leastRecentlyUsedIdle(), &c);
  table.enter(hc, Phase::Closing, at(5ms));  // already going
  EXPECT_EQ(table.leastRecentlyUsedIdle(), &b);
  table.enter(hb, Phase::Answering, at(6ms));
  EXPECT_EQ(table.leastRecentlyUsedIdle(), nullptr);
  table.enter(ha, Phase::Waiting, at(7ms));
  EXPECT_EQ(table.leastRecentlyUsedIdle(), &a);
  table.remove(ha);
  EXPECT_EQ(table.leastRecentlyUsedIdle(), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

TEST_F(ConnectionTableTest, EachPhaseExpiresAfterItsOwnDeadline) {
  struct Case {
    Phase phase;
    std::chrono::milliseconds age;
    bool expired;
  };
  const Case cases[] = {
      {Phase::Silent, 59'999ms, false},    {Phase::Silent, 60'000ms, true},    {Phase::Handshake, 4'999ms, false},
      {Phase::Handshake, 5'000ms, true},   {Phase::Waiting, 59'999ms, false},  {Phase::Waiting, 60'000ms, true},
      {Phase::Answering, 59'999ms, false}, {Phase::Answering, 60'000ms, true}, {Phase::Closing, 4'999ms, false},
      {Phase::Closing, 5'000ms, true},
  };
  for (const auto& k : cases) {
    // A new table for each case keeps entries of earlier cases out of the count. Paired ages pin
    // the boundary: Handshake is alive at 4'999 ms and expired at exactly 5'000 ms.
    Table t(ConnectionDeadlines{60'000ms, 5'000ms});
    auto h = t.add(&a, at(0ms));
    t.enter(h, k.phase, at(0ms));
    EXPECT_EQ(t.expired(at(k.age)).size(), k.expired ? 1u : 0u)
        << "phase " << static_cast<int>(k.phase) << " after " << k.age.count() << " ms";
  }
}

TEST_F(ConnectionTableTest, ProgressRestartsTheClockAndOlderHandshakesStillExpireBehindYoungerIdleOnes) {
  auto ha = table.add(&a, at(0ms));
  auto hb = table.add(&b, at(0ms));
  auto hc = table.add(&c, at(0ms));
  auto hd = table.add(&d, at(0ms));
  table.enter(ha, Phase::Waiting, at(1'000ms));    // idle, young for its deadline
  table.enter(hb, Phase::Handshake, at(2'000ms));  // stalled handshake
  table.enter(hc, Phase::Answering, at(3'000ms));
  table.touch(hc, at(50'000ms));                    // the client reads on
  table.enter(hd, Phase::Handshake, at(58'000ms));  // a fresh handshake
  // Ages at 61'000 are counted from the last enter or touch: a has waited exactly 60'000 ms and b
  // has shaken hands for 59'000, so both are out. c was touched 11'000 ms ago and d is 3'000 ms
  // into its 5'000, so both stay.
  const auto out = table.expired(at(61'000ms));
  EXPECT_EQ(out, (std::vector<int*>{&a, &b}));
}

}  // namespace
}  // namespace lumbra
