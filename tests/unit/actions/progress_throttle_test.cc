/*
 * Checks on a fake clock that the first and last progress updates are sent and those in between
 * only 100 ms or more apart.
 */
#include "app/actions/progress_throttle.h"

#include <gtest/gtest.h>

#include "toolkit/async/clock.h"

using namespace lumbra;

namespace {

TEST(ProgressThrottle, SendsFirstLastAndAtMostTenPerSecond) {
  async::ScopedFakeClock clock;
  ProgressThrottle throttle;
  int sent = 0;
  // A 1,000-byte download in 10 updates within 50 ms: first and last only.
  for (int i = 1; i <= 10; ++i) {
    if (throttle.shouldSend(i * 100, 1000)) ++sent;
    clock->advance(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sent, 2);

  ProgressThrottle unknownTotal;
  EXPECT_TRUE(unknownTotal.shouldSend(10, -1));
  // One microsecond short of 100 ms is refused; the next one completes the gap.
  clock->advance(std::chrono::microseconds(99'999));
  EXPECT_FALSE(unknownTotal.shouldSend(20, -1));
  clock->advance(std::chrono::microseconds(1));
  EXPECT_TRUE(unknownTotal.shouldSend(30, -1));
}

}  // namespace
