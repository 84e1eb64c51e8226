// A full disk: every failed write answers a failure to its caller, what was
// on disk before stays readable, a configuration fetched from the network is
// used from memory, and the error screen says the disk is full.
//
// The data directory becomes a 1 MB tmpfs that the test fills up: the test
// runs itself again under `unshare -m` (a mount namespace of its own, so the
// mount disappears with the child) when it runs as root; otherwise it says it
// was skipped.
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/entry/action_registry.h"
#include "app/platform/log/log_store.h"
#include "app/shell/app_shell.h"
#include "app/shell/shell_texts.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "base/atomic_file.h"
#include "base/platform_dirs.h"
#include "support/fake_bridge_page.h"
#include "support/log_files.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "support/zip_builder.h"
#include "toolkit/async/run.h"
#include "toolkit/log/log_sink.h"
#include "tools/demo_platform/demo_server.h"

using namespace lumbra;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "LUMBRA_FULL_DISK_CHILD";
constexpr long kTmpfsMagic = 0x01021994;
constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";

// Only the presence of the variable counts, so an empty value makes the process a child too. The
// parent test and the FullDiskChild cases test it in opposite directions, so one binary holds both
// and each run skips the other half.
bool isChild() { return std::getenv(kChildVariable) != nullptr; }

// Lines in memory: the log's own files are on the full disk too.
class MemorySink : public LogSink {
 public:
  // The time stamp takes 12 characters and a space, so 13 are cut: "12:00:00.000 Test [INF] x" is
  // kept as "Test [INF] x". A line of 13 characters or fewer is kept whole.
  void append(std::string line) noexcept override {
    std::lock_guard lock(m_mutex);
    // Without the time stamp: "TAG [LVL] message".
    m_lines.push_back(line.size() > 13 ? line.substr(13) : line);
  }
  // Returns a copy taken under the lock, so a matcher can walk the lines while another thread
  // appends.
  std::vector<std::string> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Fills the file system of `dir` until not one more byte fits.
void fill(const fs::path& dir) {
  const fs::path filler = dir / "filler";
  std::FILE* f = std::fopen(filler.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Without a buffer each fwrite reaches the file system at once, so a short count means the disk
  // is full now and not at some later flush.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::vector<char> block(65536, 'x');
  // Each size is written until it fails and then halved, 65536, 32768 and so on down to 1, so the
  // room left over shrinks to less than one byte.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (std::fwrite(block.data(), 1, size, f) == size) {
    }
    std::clearerr(f);
  }
  std::fclose(f);
  // Small files need whole pages: take the last ones with files of their own.
  for (int i = 0; i < 4096; ++i) {
    std::ofstream one(dir / ("filler" + std::to_string(i)));
    one << 'x';
    // Until the flush the byte sits in the stream's buffer and the stream looks good even on a
    // full disk. A file that could not be opened also ends the loop, and 4096 is only an upper
    // bound.
    one.flush();
    if (!one) break;
  }
}

// Files are judged by name alone. A directory that cannot be opened or walked ends the loop
// without an exception, and the count so far is returned.
std::size_t leftoversUnder(const fs::path& dir) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isAtomicWriteLeftover(it->path().filename().string())) ++count;
  }
  return count;
}

class FullDiskChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isChild()) GTEST_SKIP() << "runs only inside FullDisk's mount namespace";
    struct statfs fsInfo {};
    // The parent is asked because appSupportDir itself may not exist yet on a freshly mounted
    // tmpfs.
    ASSERT_EQ(::statfs(appSupportDir().parent_path().c_str(), &fsInfo), 0);
    // This fatal check stops the case before its body calls fill, which would otherwise use up the
    // real disk of whoever runs the tests.
    ASSERT_EQ(static_cast<long>(fsInfo.f_type), kTmpfsMagic) << "the data directory is not the test's tmpfs";
    installLogSink(&sink);
    // Both services are initialised while there is still room; the disk is filled later, in the
    // bodies of the cases.
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(storage().init());
    server.start();
    // The name has to match remote_path in configDocument, or the bundle is not found under the
    // URL the document gives.
    server.setBundle("demo.zip", lumbra::testing::makeZip({{"index.html", std::string(300'000, 'h')}}), "\"b1\"");
    server.setConfigDocument(configDocument(), "\"c1\"");
  }
  // gtest calls this even after SetUp skipped or failed, so it must also work outside the child.
  // It runs before the fixture's members are destroyed, so the sink is replaced while it still
  // exists.
  void TearDown() override {
    installLogSink(&lumbra::testing::services().log);
    // The next case starts with room on the disk again.
    std::error_code ec;
    // All cases share one process and one tmpfs. The prefix matches the large filler and the
    // numbered small ones, and with the error code a missing directory simply gives no entries.
    for (const auto& entry : fs::directory_iterator(appSupportDir(), ec)) {
      if (entry.path().filename().string().starts_with("filler")) fs::remove(entry.path(), ec);
    }
  }

  static LocalStorageService& storage() { return lumbra::testing::services().storage; }

  // The base and the path are joined without a separator, so the slash after "bundles" is needed:
  // the archive is at baseUrl() + "/bundles/demo.zip".
  std::string configDocument() {
    Json sdk{{"id", "demo"},
             {"main_file", "index.html"},
             {"local_path", "static-sdk-assets/demo"},
             {"remote_path", "demo.zip"},
             {"remote_cdn_url", server.baseUrl() + "/bundles/"}};
    return Json{{"all_webapp_sdks", Json::array({sdk})}}.dump();
  }

  // Sends one message as a batch of one, as if from the document at kFrame, and runs until the
  // answer is there. A SAVE that worked answers null, a failed one an object with "success" and
  // "error".
  Json call(Json message) {
    const BridgeCaller caller = BridgeCaller::documentAt(kFrame);
    return async::runUntilDone(handler->dispatch(Json::array({std::move(message)}), caller));
  }

  MemorySink sink;
  demo::DemoServer server{lumbra::testing::testIdentity()};
  std::shared_ptr<lumbra::testing::FakeBridgePage> page = std::make_shared<lumbra::testing::FakeBridgePage>();
  // Members are initialised in the order they are declared, so page must stay above handler, which
  // is created with it.
  std::shared_ptr<BridgeHandler> handler =
      BridgeHandler::create(page, {}, buildActionTable(lumbra::testing::services()));
};

}  // namespace

TEST(FullDisk, EveryWriteFailsCleanlyOnAFullFileSystem) {
  if (isChild()) GTEST_SKIP();
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small tmpfs needs root";
  if (!g_find_program_in_path("unshare")) GTEST_SKIP() << "skipped: unshare is not installed";
  const std::string data = g_get_user_data_dir();
  // Resolved here, because inside the shell /proc/self/exe would name the shell and not this test
  // binary.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::create_directories(data);
  gchar** env = g_environ_setenv(g_get_environ(), kChildVariable, "1", TRUE);
  // The paths travel as $1 and $2 (the lone "sh" is $0), so spaces in them do no harm. "&&" keeps
  // the cases from running when the mount failed, "exec" makes their exit status the one seen
  // here, and private propagation keeps the mount out of the parent's namespace.
  const char* argv[] = {"unshare",
                        "-m",
                        "--propagation",
                        "private",
                        "/bin/sh",
                        "-c",
                        "mount -t tmpfs -o size=1m lumbra-full \"$1\" && exec \"$2\" --gtest_filter='FullDiskChild.*'",
                        "sh",
                        data.c_str(),
                        self.c_str(),
                        nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  int status = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                           &status, &error))
      << error->message;
  g_strfreev(env);
  const std::string output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  // A failed mount and a failed case both show up in this status, but skipped cases exit with
  // success. That is why the text is checked as well, and its number must follow the number of
  // FullDiskChild cases.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  // The child ran its cases rather than skipping them all.
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 3 tests")) << output;
}

TEST_F(FullDiskChild, SaveAnswersAFailureAndTheOldValueStaysReadable) {
  Json save{{"action", "SAVE"}, {"namespace", "projects"}, {"projectId", "p"}, {"key", "k"}, {"payload", "before"}};
  ASSERT_TRUE(call(save).is_null());
  fill(appSupportDir());

  save["payload"] = "after";
  Json answer = call(save);
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  EXPECT_EQ(answer["success"], false);
  EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("No space left on device"));
  // The same record by its path: namespace "projects", project "p" and key "k" are read back as
  // projects/p/k.
  EXPECT_EQ(call(Json{{"action", "READ"}, {"path", "projects/p/k"}})["data"], "before");

  // A new record fails the same way and does not appear.
  Json fresh{{"action", "SAVE"}, {"path", "projects/p/new"}, {"payload", std::string(5000, 'n')}};
  EXPECT_EQ(call(fresh)["success"], false);
  EXPECT_TRUE(call(Json{{"action", "READ"}, {"path", "projects/p/new"}}).is_null());
  EXPECT_THAT(sink.lines(), Contains(HasSubstr("Bridge [ERR] SAVE: ")));
  EXPECT_EQ(leftoversUnder(appSupportDir()), 0u);
}

TEST_F(FullDiskChild, TheLogKeepsWhatItHadWhenAFlushFails) {
  LogStore& log = lumbra::testing::freshLog();
  async::runUntilDone(log.init());
  log.append("12:00:00.000 Test [INF] before the disk filled up");
  // This flush puts the first line on disk while there is room; the second flush then has a file
  // to lose.
  async::runUntilDone(log.flush());
  fill(appSupportDir());
  log.append("12:00:01.000 Test [INF] " + std::string(20000, 'l'));
  async::runUntilDone(log.flush());
  lumbra::testing::waitForLogStore();
  std::size_t files = 0;
  for (const auto& day : fs::directory_iterator(*log.logDir())) {
    for (const auto& file : fs::directory_iterator(day.path())) {
      ++files;
      // The exact comparison rules out both a damaged file and one that took in part of the long
      // line.
      EXPECT_EQ(lumbra::testing::crypto().decryptString(lumbra::testing::readBytes(file.path())),
                "12:00:00.000 Test [INF] before the disk filled up\n");
    }
  }
  // Without the count, an empty log directory would pass the loop above unnoticed.
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(leftoversUnder(appSupportDir()), 0u);
  installLogSink(&sink);
}

TEST_F(FullDiskChild, AFetchedConfigurationIsUsedAndTheErrorScreenSaysTheDiskIsFull) {
  // Filled before init, so the fetched configuration has no chance to reach the cache.
  fill(appSupportDir());
  GlobalStateService globalState(storage(), GlobalStateOptions{{server.configUrl()}, {}});
  async::runUntilDone(globalState.init());
  EXPECT_EQ(globalState.status().get(), ConfigStatus::Running);
  ASSERT_TRUE(globalState.config().get());
  ASSERT_EQ(globalState.config().get()->sdks.size(), 1u);
  EXPECT_FALSE(globalState.errorText());
  EXPECT_THAT(sink.lines(), Contains(HasSubstr("App [ERR] GlobalStateService: Cache save: ")));
  // Nothing was stored under the cache key, so the configuration checked above can only have come
  // from memory.
  EXPECT_FALSE(async::runUntilDone(storage().readData("global-config-doc")));

  SdkManager sdks(storage(), "");
  AppVariant variant;
  AppShellDeps deps;
  deps.globalState = &globalState;
  deps.sdkManager = &sdks;
  deps.variant = &variant;
  deps.bundleUrl = [](const std::string& dir, const std::string& file) -> std::optional<std::string> {
    return "https://localhost:4443/sdk/" + dir + "/" + file;
  };
  auto shell = AppShell::create(std::move(deps));
  async::runUntilDone(shell->boot());
  // The configuration is usable, yet boot still fails, and the screen names the full disk as the
  // reason.
  EXPECT_EQ(shell->state().phase, ShellPhase::Error);
  EXPECT_EQ(shell->state().errorMessage, kDiskFullText);
  EXPECT_EQ(leftoversUnder(appSupportDir()), 0u);
  shell->dispose();
}
