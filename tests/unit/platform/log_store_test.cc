#include "app/platform/log/log_store.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "base/platform_dirs.h"
#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"
#include "toolkit/log/logger.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::dayKeyOf;
using testing::localTime;
using testing::logFile;
using testing::readLogFile;
using testing::waitForLogStore;

class LogStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { async::runUntilDone(lumbra::testing::services().crypto.init()); }

  void SetUp() override {
    m_store = &lumbra::testing::freshLog();
    fs::remove_all(appSupportDir());
    clock->setWallTime(localTime(2025, 3, 20, 12, 0, 0));
  }
  void TearDown() override { waitForLogStore(); }

  void init() {
    async::runUntilDone(store().init());
    waitForLogStore();
  }
  void flushNow() {
    async::runUntilDone(store().flush());
    waitForLogStore();
  }
  // Lets the clock run, and the flushes it starts finish.
  void advance(async::Duration by) {
    clock->advance(by);
    waitForLogStore();
  }

  async::ScopedFakeClock clock;
  // A new store for every start (SetUp), as a new process has.
  LogStore* m_store = nullptr;
  LogStore& store() { return *m_store; }
  const std::string today = dayKeyOf(2025, 3, 20);
};

TEST_F(LogStoreTest, LinesUseTheLocalTimeTagAndLevelCode) {
  clock->setWallTime(localTime(2025, 3, 20, 14, 3, 7) + 42ms);
  const Logger log("Storage");
  init();
  log.success("Initialized at /path");
  log.debug("d");
  log.info("i");
  log.warn("w");
  log.error("failed", std::string_view("disk full"));
  log.separator("_boot");
  flushNow();
  EXPECT_EQ(readLogFile(today, 1),
            "14:03:07.042 Storage [OK ] Initialized at /path\n"
            "14:03:07.042 Storage [DBG] d\n"
            "14:03:07.042 Storage [INF] i\n"
            "14:03:07.042 Storage [WRN] w\n"
            "14:03:07.042 Storage [ERR] failed: disk full\n"
            "14:03:07.042 --- Storage: _boot ---\n");
}

TEST_F(LogStoreTest, BeforeInitLinesWaitAndAreBounded) {
  const std::string line(99, 'x');  // 100 characters with its newline
  for (int i = 0; i < 700; ++i) store().append(line);
  // 656 lines reach 65,600 >= 65,536; everything after is dropped.
  EXPECT_EQ(store().bufferedChars(), 65600u);
  EXPECT_FALSE(fs::exists(testing::logRoot()));
  init();  // writes what waited
  EXPECT_EQ(store().bufferedChars(), 0u);
  EXPECT_EQ(readLogFile(today, 1).size(), 65600u);
}

TEST_F(LogStoreTest, ABurstIsWrittenOnceFiveSecondsAfterItsLastLine) {
  init();
  for (int i = 0; i < 50; ++i) {
    store().append("line " + std::to_string(i));
    advance(100ms);
  }
  advance(4900ms - 1us);  // 5 s after the last line, less a microsecond
  EXPECT_FALSE(fs::exists(logFile(today, 1)));
  advance(1us);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(readLogFile(today, 1), expected);
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(LogStoreTest, ThirtyTwoKilobytesAreWrittenWithoutWaiting) {
  init();
  const std::string line(1023, 'y');
  for (int i = 0; i < 31; ++i) store().append(line);
  waitForLogStore();
  EXPECT_FALSE(fs::exists(logFile(today, 1)));  // 31,744 characters: still waiting
  store().append(line);                         // 32,768
  waitForLogStore();                            // no clock movement
  EXPECT_EQ(readLogFile(today, 1).size(), 32768u);
}

TEST_F(LogStoreTest, TheDayOfTheLatestLineChoosesTheDirectory) {
  struct Case {
    const char* name;
    bool lineAfterMidnight;
  };
  for (const Case c : {Case{"alone before midnight", false}, Case{"followed after midnight", true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    clock->setWallTime(localTime(2025, 3, 20, 23, 59, 58));
    init();
    store().append("before");
    if (c.lineAfterMidnight) {
      advance(3s);  // 00:00:01
      store().append("after");
    }
    advance(5s);
    const std::string next = dayKeyOf(2025, 3, 21);
    if (c.lineAfterMidnight) {
      EXPECT_EQ(readLogFile(next, 1), "before\nafter\n");
      EXPECT_FALSE(fs::exists(testing::logRoot() / today));
    } else {
      EXPECT_EQ(readLogFile(today, 1), "before\n");
      EXPECT_FALSE(fs::exists(testing::logRoot() / next));
    }
    TearDown();
  }
}

// Plain text whose encrypted file is exactly `fileBytes` long (a multiple of 4).
std::string plainForFileSize(std::size_t fileBytes) {
  const std::size_t cipherBytes = fileBytes / 4 * 3 / 16 * 16;
  EXPECT_EQ((cipherBytes + 2) / 3 * 4, fileBytes);
  return std::string(cipherBytes - 16, 'p');  // PKCS#7 adds one full block
}

TEST_F(LogStoreTest, AFileLargerThan524287BytesIsClosed) {
  enum class Existing { Valid, Garbage };
  struct Case {
    Existing kind;
    std::size_t size;
    bool rolls;
  };
  const Case cases[] = {
      {Existing::Valid, 524268, false},    // largest valid size below the limit: continued
      {Existing::Valid, 524288, true},     // above it: a2 starts with only the new text
      {Existing::Garbage, 524287, false},  // at the limit, undecryptable: replaced
      {Existing::Garbage, 524288, true},   // above it: left alone even though damaged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    SetUp();
    std::string plain;
    if (c.kind == Existing::Valid) {
      plain = plainForFileSize(c.size);
      testing::writeBytes(logFile(today, 1), lumbra::testing::services().crypto.encryptString(plain));
    } else {
      testing::writeBytes(logFile(today, 1), std::string(c.size, '#'));
    }
    ASSERT_EQ(fs::file_size(logFile(today, 1)), c.size);
    const std::string before = testing::readBytes(logFile(today, 1));
    init();
    store().append("new");
    flushNow();
    store().append("newer");
    flushNow();
    if (c.rolls) {
      EXPECT_EQ(testing::readBytes(logFile(today, 1)), before);
      EXPECT_EQ(readLogFile(today, 2), "new\nnewer\n");  // later flushes continue a2
    } else {
      EXPECT_EQ(readLogFile(today, 1), plain + "new\nnewer\n");
      EXPECT_FALSE(fs::exists(logFile(today, 2)));
    }
    TearDown();
  }
}

TEST_F(LogStoreTest, RolloverContinuesALaterFileOfTheSameDay) {
  // An earlier run of the day filled a1 and began a2; a restart starts at a1
  // again and must not overwrite a2.
  testing::writeBytes(logFile(today, 1), lumbra::testing::services().crypto.encryptString(plainForFileSize(524288)));
  testing::writeBytes(logFile(today, 2), lumbra::testing::services().crypto.encryptString("earlier run\n"));
  init();
  store().append("this run");
  flushNow();
  EXPECT_EQ(readLogFile(today, 2), "earlier run\nthis run\n");
}

TEST_F(LogStoreTest, ANewDayStartsAgainAtTheFirstFile) {
  clock->setWallTime(localTime(2025, 3, 20, 23, 59, 0));
  testing::writeBytes(logFile(today, 1), std::string(600000, '#'));
  init();
  store().append("late");
  flushNow();
  EXPECT_EQ(readLogFile(today, 2), "late\n");
  advance(2min);
  store().append("early");
  flushNow();
  EXPECT_EQ(readLogFile(dayKeyOf(2025, 3, 21), 1), "early\n");
}

TEST_F(LogStoreTest, ADamagedFileIsReplaced) {
  testing::writeBytes(logFile(today, 1), "this is not what the log writes");
  init();
  store().append("fresh");
  flushNow();
  EXPECT_EQ(readLogFile(today, 1), "fresh\n");
}

// A line may carry bytes from outside (a server's reason phrase, a file name
// from the disk) that are no UTF-8; the day file must still decode, or the
// next write would take it for damaged and drop everything before.
TEST_F(LogStoreTest, ALineThatIsNoUtf8KeepsTheDayFileReadable) {
  init();
  store().append("first");
  flushNow();
  store().append("from a server: \xff\xfe broken \xc3");
  flushNow();
  store().append("later");
  flushNow();
  EXPECT_EQ(readLogFile(today, 1), "first\nfrom a server: \uFFFD\uFFFD broken \uFFFD\nlater\n");
}

TEST_F(LogStoreTest, AFailedWriteLeavesThePreviousFileReadable) {
  init();
  store().append("kept");
  flushNow();
  const std::string before = testing::readBytes(logFile(today, 1));

  // The process may not write files larger than the current one: the next
  // write fails half-way, as when the disk fills up or the writer is killed.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = before.size() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  store().append(std::string(4000, 'L'));
  flushNow();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(testing::readBytes(logFile(today, 1)), before);
  EXPECT_EQ(readLogFile(today, 1), "kept\n");
  for (const auto& entry : fs::directory_iterator(logFile(today, 1).parent_path()))
    EXPECT_EQ(entry.path().filename(), "a1.bin") << "left behind";
  // The failed flush's text is lost, nothing else; writing goes on.
  store().append("later");
  flushNow();
  EXPECT_EQ(readLogFile(today, 1), "kept\nlater\n");
}

TEST_F(LogStoreTest, CleanupRemovesOnlyDayDirectoriesOlderThanFourteenDays) {
  // Now is 2025-03-20 12:00; the limit is 2025-03-06 12:00.
  struct Case {
    const char* name;
    bool directory;
    bool kept;
  };
  const Case cases[] = {
      {"250305", true, false}, {"250306", true, false},                           // midnight before the limit
      {"250307", true, true},  {"250320", true, true},  {"240230", true, false},  // Feb 30 = Mar 1, 2024
      {"abcdef", true, true},  {"251301", true, true},  {"250100", true, true},  {"250132", true, true},
      {"2503051", true, true}, {"25030", true, true},   {"240101", false, true},  // a file, not a directory
  };
  for (const auto& c : cases) {
    const auto path = testing::logRoot() / c.name;
    if (c.directory) {
      testing::writeBytes(path / "a1.bin", "x");
    } else {
      testing::writeBytes(path, "x");
    }
  }
  init();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(testing::logRoot() / c.name), c.kept) << c.name;
}

TEST_F(LogStoreTest, AwaitingFlushWaitsForTheRunningOne) {
  init();
  store().append("first");
  async::spawn(store().flush());  // now writing on its worker
  ASSERT_TRUE(store().busy());
  store().append("second");
  async::runUntilDone(store().flush());
  EXPECT_EQ(readLogFile(today, 1), "first\nsecond\n");
}

TEST_F(LogStoreTest, LinesFromOtherThreadsAreWrittenByTheLoop) {
  init();
  std::thread([this] {
    for (int i = 0; i < 3; ++i) store().append("from worker " + std::to_string(i));
  }).join();
  waitForLogStore();  // the loop arms the delay
  advance(5s);
  EXPECT_EQ(readLogFile(today, 1), "from worker 0\nfrom worker 1\nfrom worker 2\n");
}

}  // namespace
}  // namespace lumbra
