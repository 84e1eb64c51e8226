/*
 * Exercises the log export from stored files to the finished archive. Tests put encrypted day
 * files in place or append lines to the store, run exportLogs with a hand-over that records the
 * path, then inspect the zip with libzip or run the lumbra-logs program on it. The directories
 * outlive a single test, so SetUp empties the app's support directory, and tests that block or
 * fill other places clear them again.
 */
#include "app/platform/log/log_export.h"

#include <glib.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/crypto/aes_cbc.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::logFile;
using testing::logRoot;

// Maps each entry name to its unpacked bytes. The map sorts the names, so comparisons do not
// depend on the order inside the archive; a directory entry such as "250319/" has size 0 and gives
// an empty string.
std::map<std::string, std::string> readZip(const fs::path& path) {
  std::map<std::string, std::string> entries;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) throw std::runtime_error("not a zip");
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, content.data(), content.size());
      zip_fclose(f);
    }
    entries[st.name] = content;
  }
  zip_close(archive);
  return entries;
}

struct RunResult {
  // Stays -1 when the program could not be started or was ended by a signal, which no real exit
  // code (0 to 255) can equal.
  int exitCode = -1;
  std::string out, err;
};

RunResult runLogReader(std::vector<std::string> args) {
  std::vector<std::string> argv = {LUMBRA_BINARY_DIR "/tools/logreader/lumbra-logs"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The spawn call wants a null-terminated array of mutable pointers. They point into the strings
  // of argv, which must not change from here on.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  RunResult result;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
    // A failed start yields no output, so GLib's message takes the place of stderr and shows up in
    // the assertion.
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  result.out = out;
  result.err = err;
  g_free(out);
  g_free(err);
  // GLib reports the raw wait status, not the exit code: on Linux, exit code 3 arrives as 768.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class LogExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { async::runUntilDone(lumbra::testing::services().crypto.init()); }
  // Waits first, because a write still running could bring files back after the removal. The fixed
  // noon makes the store write to day 250320.
  void SetUp() override {
    testing::waitForLogStore();
    fs::remove_all(appSupportDir());
    clock->setWallTime(testing::localTime(2025, 3, 20, 12, 0, 0));
  }
  void TearDown() override { testing::waitForLogStore(); }
  // Exports through a hand-over that records the archive.
  async::Task<bool> exportRecorded() {
    // The co_return makes the lambda a coroutine although it awaits nothing.
    return exportLogs(store, [this](fs::path archive) -> async::Task<void> {
      handedOver.push_back(archive);
      co_return;
    });
  }
  void init() {
    async::runUntilDone(store.init());
    testing::waitForLogStore();
  }
  static fs::path runtimeArchiveDir() { return fs::path(g_get_user_runtime_dir()) / std::string(build::kAppId); }
  // Goes past the store, so a test can choose any day and index, but uses the shared crypto
  // service, whose init() must have run.
  static void writeLog(const std::string& day, int index, const std::string& text) {
    testing::writeBytes(logFile(day, index), lumbra::testing::services().crypto.encryptString(text));
  }

  // Declared before the store so that the fake clock is already in place when freshLog() runs.
  async::ScopedFakeClock clock;
  LogStore& store = lumbra::testing::freshLog();
  std::vector<fs::path> handedOver;
};

// Each stage takes away a different precondition; all must give false without an exception and
// without calling the hand-over.
TEST_F(LogExportTest, NothingToShareGivesFalse) {
  EXPECT_FALSE(async::runUntilDone(exportRecorded()));  // no log store yet
  init();
  EXPECT_FALSE(async::runUntilDone(exportRecorded()));  // empty log directory
  fs::create_directories(logRoot() / "250320");
  EXPECT_FALSE(async::runUntilDone(exportRecorded()));  // a day without files
  fs::remove_all(logRoot());
  EXPECT_FALSE(async::runUntilDone(exportRecorded()));  // no log directory at all
  EXPECT_TRUE(handedOver.empty());
}

TEST_F(LogExportTest, ArchivesTheLogDirectoryAsStoredAndHandsItOver) {
  writeLog("250319", 1, "yesterday\n");
  init();
  store.append("pending line");  // export flushes first
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));

  ASSERT_EQ(handedOver.size(), 1u);
  // A name of its own in the user's runtime directory.
  EXPECT_EQ(handedOver[0].parent_path(), runtimeArchiveDir());
  EXPECT_TRUE(std::regex_match(handedOver[0].filename().string(), std::regex("logs-[A-Za-z0-9]{6}\\.zip")))
      << handedOver[0];
  const auto entries = readZip(handedOver[0]);
  std::vector<std::string> names;
  for (const auto& [name, content] : entries) names.push_back(name);
  // The exact list also shows that nothing else was packed. "250319/" sorts before its own file
  // because a prefix comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"250319/", "250319/a1.bin", "250320/", "250320/a1.bin"}));
  EXPECT_EQ(entries.at("250320/a1.bin"), testing::readBytes(logFile("250320", 1)));  // still encrypted
  EXPECT_EQ(lumbra::testing::services().crypto.decryptString(entries.at("250320/a1.bin")), "pending line\n");
  struct stat st {};
  ASSERT_EQ(stat(handedOver[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the archive is for the user only";
}

TEST_F(LogExportTest, EveryExportHasANewNameAndTheEarlierArchiveGoes) {
  init();
  store.append("line");
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));
  ASSERT_EQ(handedOver.size(), 2u);
  EXPECT_NE(handedOver[0], handedOver[1]);
  EXPECT_FALSE(fs::exists(handedOver[0]));
  EXPECT_TRUE(fs::exists(handedOver[1]));
  struct stat st {};
  ASSERT_EQ(stat(runtimeArchiveDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the archives' directory is the user's alone";
}

// Another user can put a file or a link at any name in the shared temporary
// directory; the export never writes there.
TEST_F(LogExportTest, WhatOthersPutInTheSharedTemporaryDirectoryIsNotTouched) {
  // Writing through the link would change the victim's text, and replacing the link would fail the
  // is_symlink check, so both ways of touching it show.
  const fs::path victim = fs::path(std::getenv("HOME")) / "victim.txt";
  testing::writeBytes(victim, "mine");
  fs::create_symlink(victim, tempDir() / "logs.zip");
  init();
  store.append("line");
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));
  EXPECT_EQ(testing::readBytes(victim), "mine");
  EXPECT_TRUE(fs::is_symlink(tempDir() / "logs.zip"));
  EXPECT_NE(handedOver[0].parent_path(), tempDir());
  fs::remove(tempDir() / "logs.zip");
}

TEST_F(LogExportTest, WithoutAUsableRuntimeDirectoryTheArchiveGoesToTheCacheDirectory) {
  fs::remove_all(runtimeArchiveDir());
  // A plain file where the directory belongs keeps it from being created. An earlier test may have
  // left a real directory there, hence the removal before.
  testing::writeBytes(runtimeArchiveDir(), "not a directory");
  init();
  store.append("line");
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(handedOver[0].parent_path(), fs::path(g_get_user_cache_dir()) / std::string(build::kAppId));
  fs::remove(runtimeArchiveDir());
  fs::remove_all(handedOver[0].parent_path());
}

// The learner reads a sentence; the reason is in the log.
TEST_F(LogExportTest, AnArchiveThatCannotBeWrittenFailsWithASentence) {
  // Blocks the runtime and the cache directory together, so no fallback is left.
  const fs::path cacheDir = fs::path(g_get_user_cache_dir()) / std::string(build::kAppId);
  fs::remove_all(runtimeArchiveDir());
  fs::remove_all(cacheDir);
  testing::writeBytes(runtimeArchiveDir(), "not a directory");
  testing::writeBytes(cacheDir, "not a directory");
  init();
  store.append("line");
  try {
    async::runUntilDone(exportRecorded());
    ADD_FAILURE() << "the export did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), kArchiveFailedText);
  }
  EXPECT_TRUE(handedOver.empty());
  fs::remove(runtimeArchiveDir());
  fs::remove(cacheDir);
}

TEST_F(LogExportTest, AFailedHandOverIsAnError) {
  init();
  store.append("line");
  // The unreachable co_return is needed: it makes this a coroutine, so the exception travels
  // through the task to exportLogs instead of leaving the call itself.
  auto failing = [](fs::path) -> async::Task<void> {
    throw std::runtime_error("no file manager");
    co_return;
  };
  EXPECT_THROW(async::runUntilDone(exportLogs(store, failing)), std::runtime_error);
}

TEST_F(LogExportTest, TheLogReaderPrintsTheLinesInDayAndFileOrder) {
  // Written out of order on purpose. Index 10 beside 2 tells numeric order from text order, in
  // which "a10.bin" would come before "a2.bin".
  writeLog("250320", 1, "day 2 file 1\n");
  writeLog("250319", 10, "day 1 file 10\n");
  writeLog("250319", 2, "day 1 file 2\n");
  writeLog("250319", 1, "day 1 file 1\n");
  testing::writeBytes(logRoot() / "250319" / ".a1.bin.Xy12Ab", "left by a crash");
  testing::writeBytes(logRoot() / "notes.txt", "not a log");
  init();
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));
  const std::string expected = "day 1 file 1\nday 1 file 2\nday 1 file 10\nday 2 file 1\n";
  // The reader must find the same lines in the archive, in the log directory and in the directory
  // above it, and skip both strays.
  for (const fs::path& source : {handedOver.back(), logRoot(), appSupportDir()}) {
    SCOPED_TRACE(source.string());
    const auto run = runLogReader({source.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

TEST_F(LogExportTest, TheLogReaderRefusesAnotherPassPhrase) {
  const CbcKey other = deriveCbcKey("Other#99");
  // Encrypted by hand because writeLog would use the app's own key. The export still succeeds,
  // since it packs the stored bytes without decrypting them.
  testing::writeBytes(logFile("250320", 1), cbcEncryptToBase64(other, "secret line\n"));
  init();
  ASSERT_TRUE(async::runUntilDone(exportRecorded()));

  const auto refused = runLogReader({handedOver.back().string()});
  EXPECT_NE(refused.exitCode, 0);
  // Nothing may reach stdout when decryption fails, not even garbage.
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("250320/a1.bin: cannot decrypt (wrong pass phrase"), std::string::npos) << refused.err;

  const auto accepted = runLogReader({"--passphrase", "Other#99", handedOver.back().string()});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "secret line\n");

  EXPECT_NE(runLogReader({(tempDir() / "missing.zip").string()}).exitCode, 0);
  EXPECT_NE(runLogReader({}).exitCode, 0);
}

}  // namespace
}  // namespace lumbra
