#include "base/startup_trace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lumbra;

namespace {

struct Mark {
  std::int64_t at;
  std::string step;
};
std::vector<Mark> g_marks;

void record(std::int64_t at, const char* step) { g_marks.push_back({at, step}); }

}  // namespace

// The trace is decided once per process, so one test follows it from the
// first marks to the end.
TEST(StartupTrace, KeepsTheFirstMarksUntilASinkIsInstalledThenPassesEveryMark) {
  EXPECT_EQ(startup_trace::installed(), nullptr);
  startup_trace::mark("program started");
  startup_trace::mark("window built");
  EXPECT_TRUE(g_marks.empty());

  startup_trace::install(&record);
  ASSERT_EQ(g_marks.size(), 2u);
  EXPECT_EQ(g_marks[0].step, "program started");
  EXPECT_EQ(g_marks[1].step, "window built");
  EXPECT_LE(g_marks[0].at, g_marks[1].at);

  startup_trace::mark("READY");
  ASSERT_EQ(g_marks.size(), 3u);
  EXPECT_EQ(g_marks[2].step, "READY");
  EXPECT_LE(g_marks[1].at, g_marks[2].at);

  // The first decision holds: neither turning the trace off nor another
  // sink changes it.
  startup_trace::install(nullptr);
  EXPECT_EQ(startup_trace::installed(), &record);
  startup_trace::mark("later");
  EXPECT_EQ(g_marks.size(), 4u);
}
