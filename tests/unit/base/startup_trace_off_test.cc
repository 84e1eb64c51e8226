#include <gtest/gtest.h>

#include "base/startup_trace.h"

using namespace lumbra;

namespace {
int g_calls = 0;
void count(std::int64_t, const char*) { ++g_calls; }
}  // namespace

// A program started without the trace decides "off" once: the marks kept so
// far are dropped, later ones cost nothing, and no later sink turns it on.
TEST(StartupTrace, TurnedOffStaysOff) {
  for (int i = 0; i < 100; ++i) startup_trace::mark("before the decision");
  startup_trace::install(nullptr);
  startup_trace::mark("after");
  startup_trace::install(&count);
  startup_trace::mark("after another install");
  EXPECT_EQ(startup_trace::installed(), nullptr);
  EXPECT_EQ(g_calls, 0);
}
