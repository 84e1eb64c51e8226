#include "toolkit/async/idle_turn.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "support/pump_loop.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/async/run.h"

namespace lumbra::async {
namespace {

using std::chrono::milliseconds;

Task<void> stepAside(std::vector<int>& order, milliseconds limit = milliseconds::zero()) {
  co_await idleTurn(nullptr, limit);
  order.push_back(0);
}

TEST(IdleTurn, ResumesAfterTheWorkThatIsReadyAtDefaultPriority) {
  std::vector<int> order;
  deferredInvoke(nullptr, [&] { order.push_back(1); });
  spawn(stepAside(order));
  deferredInvoke(nullptr, [&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  drainLoop();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
  // The limit's timer went with the turn that resumed it: nothing resumes twice.
  spawn(stepAside(order, milliseconds(20)));
  drainLoop();
  ASSERT_EQ(order.size(), 4u);
  test::pumpFor(milliseconds(60));
  EXPECT_EQ(order.size(), 4u);
}

// A source that is always ready at default priority: the loop never falls idle.
gboolean keepBusy(gpointer) { return G_SOURCE_CONTINUE; }

TEST(IdleTurn, ALoopThatNeverFallsIdleHoldsTheCoroutineNoLongerThanTheLimit) {
  std::vector<int> order;
  const guint busy = g_idle_add_full(G_PRIORITY_DEFAULT, &keepBusy, nullptr, nullptr);
  spawn(stepAside(order, milliseconds(30)));
  GMainContext* context = g_main_context_default();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (order.empty() && std::chrono::steady_clock::now() < giveUp) g_main_context_iteration(context, FALSE);
  g_source_remove(busy);
  ASSERT_EQ(order.size(), 1u) << "not resumed while the loop was busy";
  // The idle turn it no longer waits for is gone too.
  drainLoop();
  EXPECT_EQ(order.size(), 1u);
}

}  // namespace
}  // namespace lumbra::async
