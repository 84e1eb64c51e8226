#include "app/platform/log/error_report.h"

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "base/platform_dirs.h"
#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::localTime;
using testing::readLogFile;
using testing::waitForLogStore;

class ErrorReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { async::runUntilDone(lumbra::testing::services().crypto.init()); }
  void SetUp() override {
    waitForLogStore();
    fs::remove_all(appSupportDir());
    fs::remove(panicFile());
    clock->setWallTime(localTime(2025, 3, 20, 12, 0, 0));
  }
  void TearDown() override { waitForLogStore(); }
  void init() {
    async::runUntilDone(store.init());
    waitForLogStore();
  }
  void advance(async::Duration by) {
    clock->advance(by);
    waitForLogStore();
  }
  static fs::path panicFile() { return tempDir() / "vl_app_panic.log"; }
  std::string todaysLog() const {
    return fs::exists(testing::logFile(today, 1)) ? readLogFile(today, 1) : std::string();
  }

  async::ScopedFakeClock clock;
  LogStore& store = lumbra::testing::freshLog();
  const std::string today = testing::dayKeyOf(2025, 3, 20);
};

TEST_F(ErrorReportTest, AnErrorBeforeInitReachesThePanicFileAndThenTheLog) {
  ASSERT_FALSE(store.initialised());
  reportError("Uncaught", "boom before init", "frame 1\nframe 2", ErrorEcho::LogOnly);
  const std::string entry = "12:00:00.000 Uncaught [ERR] boom before init\nframe 1\nframe 2\n";
  EXPECT_EQ(testing::readBytes(panicFile()), entry);
  waitForLogStore();  // the report started the store and a flush
  EXPECT_TRUE(store.initialised());
  EXPECT_EQ(todaysLog(), entry);
  // The panic file is appended to, never replaced (a new process's store).
  lumbra::testing::freshLog();
  reportError("Uncaught", "again", {}, ErrorEcho::LogOnly);
  waitForLogStore();
  EXPECT_EQ(testing::readBytes(panicFile()), entry + "12:00:00.000 Uncaught [ERR] again\n");
}

TEST_F(ErrorReportTest, ErrorsAreWrittenWithinASecondButFlushAtMostOncePerSecond) {
  init();
  reportError("Uncaught", "first", {}, ErrorEcho::LogOnly);
  waitForLogStore();
  EXPECT_EQ(todaysLog(), "12:00:00.000 Uncaught [ERR] first\n");
  advance(999'999us);
  reportError("Uncaught", "second", {}, ErrorEcho::LogOnly);
  waitForLogStore();
  EXPECT_EQ(todaysLog(), "12:00:00.000 Uncaught [ERR] first\n");  // too soon: waits for the delay
  advance(2us);
  reportError("Uncaught", "third", {}, ErrorEcho::LogOnly);
  waitForLogStore();
  EXPECT_EQ(todaysLog(),
            "12:00:00.000 Uncaught [ERR] first\n"
            "12:00:00.999 Uncaught [ERR] second\n"
            "12:00:01.000 Uncaught [ERR] third\n");
  EXPECT_FALSE(fs::exists(panicFile()));
}

TEST_F(ErrorReportTest, EchoGoesToStandardOutputOnlyWhenAsked) {
  init();
  ::testing::internal::CaptureStdout();
  reportError("Platform", "bad thing", "at here");
  reportError("Quiet", "not echoed", {}, ErrorEcho::LogOnly);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "✗ Platform [ERR] bad thing\nat here\n");
}

async::Task<void> failingTask() {
  throw std::runtime_error("escaped");
  co_return;
}

TEST_F(ErrorReportTest, UncaughtTaskErrorsAreReported) {
  init();
  ::testing::internal::CaptureStdout();
  async::spawn(failingTask());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "✗ Uncaught [ERR] escaped\n");
  waitForLogStore();
  EXPECT_EQ(todaysLog(), "12:00:00.000 Uncaught [ERR] escaped\n");
}

TEST_F(ErrorReportTest, ConsoleOutputAndFrameworkErrorsAreCaptured) {
  init();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  g_log("LumbraTest", G_LOG_LEVEL_MESSAGE, "\x1b[1;31mred\x1b[0m and plain");
  g_print("printed\n");
  g_log("LumbraTest", G_LOG_LEVEL_INFO, "dropped like on the console");
  g_log("LumbraTest", G_LOG_LEVEL_CRITICAL, "assertion 'x' failed");
  g_log("LumbraTest", G_LOG_LEVEL_WARNING, "careful");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The default presentation still happens.
  EXPECT_NE(out.find("printed"), std::string::npos);
  EXPECT_NE((out + err).find("assertion 'x' failed"), std::string::npos);
  advance(5s);
  EXPECT_EQ(todaysLog(),
            "12:00:00.000 Console [PRN] red and plain\n"
            "12:00:00.000 Console [PRN] printed\n"
            "12:00:00.000 GtkCritical [ERR] LumbraTest-CRITICAL **: assertion 'x' failed\n"
            "12:00:00.000 GtkWarning [ERR] LumbraTest-WARNING **: careful\n");
}

TEST(StripAnsiColours, RemovesOnlyColourSequences) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[1;32;40mbold\x1b[m", "bold"},
      {"\x1b[2Jclear", "\x1b[2Jclear"},  // not a colour sequence
      {"tail\x1b[", "tail\x1b["},
      {"a\x1b[12;3", "a\x1b[12;3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stripAnsiColours(in), out) << ::testing::PrintToString(in);
}

}  // namespace
}  // namespace lumbra
