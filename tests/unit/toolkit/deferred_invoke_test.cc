#include "toolkit/async/deferred_invoke.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/async/run.h"
#include "toolkit/gobject/gref.h"

namespace lumbra::async {
namespace {

// g_main_context_invoke would run these at once: nobody owns the context.
TEST(DeferredInvoke, NeverRunsInPlaceEvenWhenTheContextIsFree) {
  bool ran = false;
  deferredInvoke(nullptr, [&] { ran = true; });
  EXPECT_FALSE(ran);
  drainLoop();
  EXPECT_TRUE(ran);
}

TEST(DeferredInvoke, FromAnotherThreadRunsOnTheThreadThatIteratesTheContext) {
  std::thread::id ranOn;
  std::thread poster([&] { deferredInvoke(nullptr, [&] { ranOn = std::this_thread::get_id(); }); });
  poster.join();
  EXPECT_EQ(ranOn, std::thread::id()) << "ran on the posting thread";
  drainLoop();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(DeferredInvoke, DefaultPriorityGoesBeforeIdle) {
  std::vector<int> order;
  deferredInvoke(
      nullptr, [&] { order.push_back(2); }, LoopPriority::Idle);
  deferredInvoke(nullptr, [&] { order.push_back(1); });
  drainLoop();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DeferredInvoke, ARemovedCallNeverRunsAndReleasesWhatItHolds) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    gobject::SourceId id(deferredInvoke(nullptr, [&ran, held] { ran = true; }));
    EXPECT_TRUE(id.active());
    EXPECT_EQ(held.use_count(), 2);
  }
  drainLoop();
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(DeferredInvoke, RunsOnlyWhenItsOwnContextIterates) {
  GMainContext* other = g_main_context_new();
  auto held = std::make_shared<int>(0);
  bool ran = false;
  deferredInvoke(other, [&ran, held] { ran = true; });
  drainLoop();  // the default context
  EXPECT_FALSE(ran);
  while (g_main_context_iteration(other, FALSE)) {
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(held.use_count(), 1) << "released once it ran";
  g_main_context_unref(other);
}

}  // namespace
}  // namespace lumbra::async
