// Records and log files survive a process killed at any moment: a child
// process saves records and appends to the log in a loop and is killed with
// SIGKILL at random points, round after round. After every kill each record
// decrypts to a value that was written whole (never older than the one seen
// before the round), every log day file decodes, and the next start removes
// what a killed write left behind.
//
// The child is this binary again, running DurabilityChild.WritesUntilKilled.
// LUMBRA_KILL_ROUNDS sets the rounds (make soak asks for more).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "app/store/local_storage_service.h"
#include "base/atomic_file.h"
#include "base/platform_dirs.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"
#include "toolkit/log/logger.h"

using namespace lumbra;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "LUMBRA_DURABILITY_CHILD";
constexpr const char* kProject = "durable";
constexpr int kRecords = 6;

bool isChild() { return std::getenv(kChildVariable) != nullptr; }

int rounds() {
  const char* text = std::getenv("LUMBRA_KILL_ROUNDS");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 200;
}

// The value of record `record` at sequence `seq`: long enough that a write
// takes a while, and checkable on its own.
std::string fillerFor(long seq, int record) {
  std::string text;
  const std::size_t size = 512 + static_cast<std::size_t>((seq * 7919 + record * 104729) % 12000);
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (seq + record + i) % 26);
  return text;
}

Json valueFor(long seq, int record) {
  return Json{{"seq", seq}, {"record", record}, {"filler", fillerFor(seq, record)}};
}

fs::path projectDir() { return appSupportDir() / "projects" / kProject; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t leftoversUnder(const fs::path& dir) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isAtomicWriteLeftover(it->path().filename().string())) ++count;
  }
  return count;
}

// The child: writes until it is killed.
async::Task<void> writeForever(LocalStorageService& storage, LogStore& log, long firstSeq) {
  const Logger logger("Durability");
  for (long seq = firstSeq;; ++seq) {
    for (int record = 0; record < kRecords; ++record) {
      co_await storage.save(StorageArea::Projects, std::string(kProject) + "/rec" + std::to_string(record),
                            valueFor(seq, record), std::nullopt);
      logger.info("line " + std::to_string(seq) + " " + std::to_string(record) + " " +
                  fillerFor(seq, record).substr(0, 200));
    }
    co_await log.flush();
  }
}

class Child {
 public:
  Child() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls until exec.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "durability-child";
    char filter[] = "--gtest_filter=DurabilityChild.WritesUntilKilled";
    char* argv[] = {name, filter, nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execve("/proc/self/exe", argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    m_output = out[0];
  }
  ~Child() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_output >= 0) ::close(m_output);
  }

  // Whether the child said it is writing within `limitMs`.
  bool waitUntilWriting(int limitMs) {
    std::string seen;
    while (seen.find("writing\n") == std::string::npos) {
      pollfd p{m_output, POLLIN, 0};
      if (::poll(&p, 1, limitMs) <= 0) return false;
      char buf[256];
      ssize_t n = ::read(m_output, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Kills the child; whether SIGKILL is what ended it.
  bool kill() {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t m_pid = -1;
  int m_output = -1;
};

struct RoundCheck {
  std::map<int, long> lastSeq;
  std::size_t leftovers = 0;
  std::size_t logFiles = 0;
};

void checkRecords(RoundCheck& check, int round) {
  const auto& crypto = lumbra::testing::crypto();
  for (int record = 0; record < kRecords; ++record) {
    const fs::path file = projectDir() / ("rec" + std::to_string(record) + ".enc");
    if (!fs::exists(file)) continue;  // not written yet
    Json document;
    ASSERT_NO_THROW(document = crypto.decryptJson(readAll(file))) << "round " << round << ": " << file;
    ASSERT_TRUE(document.is_object() && document.contains("data")) << "round " << round;
    const Json& data = document["data"];
    const long seq = data.at("seq").get<long>();
    EXPECT_EQ(data.at("record").get<int>(), record);
    EXPECT_EQ(data.at("filler").get<std::string>(), fillerFor(seq, record)) << "round " << round << ": torn value";
    auto last = check.lastSeq.find(record);
    if (last != check.lastSeq.end()) {
      EXPECT_GE(seq, last->second) << "round " << round << ": a record went back";
    }
    check.lastSeq[record] = seq;
  }
}

void checkLogs(RoundCheck& check, int round) {
  const auto& crypto = lumbra::testing::crypto();
  const fs::path root = appSupportDir() / LogStore::kDirName;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || isAtomicWriteLeftover(name)) continue;
    std::string text;
    ASSERT_NO_THROW(text = crypto.decryptString(readAll(it->path()))) << "round " << round << ": " << it->path();
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "round " << round << ": a log file ends mid-line";
    ++check.logFiles;
  }
}

}  // namespace

TEST(Durability, RecordsAndLogsSurviveSigkillAtRandomPoints) {
  if (isChild()) GTEST_SKIP();
  lumbra::testing::crypto();
  const int total = rounds();
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> delayUs(0, 60'000);
  RoundCheck check;
  int survived = 0;
  for (int round = 0; round < total; ++round) {
    Child child;
    ASSERT_TRUE(child.waitUntilWriting(60'000)) << "round " << round << ": the child did not start writing";
    ::usleep(static_cast<useconds_t>(delayUs(random)));
    ASSERT_TRUE(child.kill()) << "round " << round << ": the child ended by itself";
    check.leftovers += leftoversUnder(appSupportDir());
    ASSERT_NO_FATAL_FAILURE(checkRecords(check, round));
    ASSERT_NO_FATAL_FAILURE(checkLogs(check, round));
    ++survived;
  }
  EXPECT_EQ(check.lastSeq.size(), static_cast<std::size_t>(kRecords)) << "the children never saved every record";
  EXPECT_GT(check.logFiles, 0u);

  // The next start: the store and the log remove the leftovers of killed writes.
  LocalStorageService storage(lumbra::testing::crypto());
  async::runUntilDone(storage.init());
  LogStore& log = lumbra::testing::freshLog();
  async::runUntilDone(log.init());
  EXPECT_EQ(leftoversUnder(appSupportDir()), 0u);
  ASSERT_NO_FATAL_FAILURE(checkRecords(check, total));
  std::printf("kill rounds survived: %d (temporary files left by kills, before the next start: %zu)\n", survived,
              check.leftovers);
  RecordProperty("kill_rounds", survived);
}

TEST(DurabilityChild, WritesUntilKilled) {
  if (!isChild()) GTEST_SKIP() << "runs only as the child of Durability tests";
  auto& services = lumbra::testing::services();
  async::runUntilDone(services.crypto.init());
  async::runUntilDone(services.storage.init());
  async::runUntilDone(services.log.init());
  // Continue after the highest sequence on disk, so sequences only grow.
  long next = 0;
  for (int record = 0; record < kRecords; ++record) {
    auto stored = async::runUntilDone(
        services.storage.readJson(StorageArea::Projects, std::string(kProject) + "/rec" + std::to_string(record)));
    if (stored && stored->contains("data")) next = std::max(next, (*stored)["data"].value("seq", 0L) + 1);
  }
  std::printf("writing\n");
  std::fflush(stdout);
  async::runUntilDone(writeForever(services.storage, services.log, next));
}
