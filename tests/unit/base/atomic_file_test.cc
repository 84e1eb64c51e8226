// The atomic replacement: what reaches the disk, in which order, and what a
// failed or interrupted write leaves behind.
//
// fsync and rename are interposed in this test binary (libApp.so calls them
// through the dynamic linker), so the test sees the order of the calls the
// replacement makes.
#include "base/atomic_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/disk_full.h"

namespace fs = std::filesystem;

namespace {

// One call seen by the interposed fsync or rename below. Both hand it to record(), which keeps it
// in g_calls only while a Recording is alive, and the first test then compares the list with the
// expected order. A sync fills inode and leaves `to` empty; a rename fills `to` and leaves inode
// 0.
struct Call {
  enum Kind { FileSync, DirectorySync, Rename } kind;
  ino_t inode = 0;  // of what was synced
  std::string to;   // rename target
};

// Guards both g_calls and g_recording, since the interposed functions run on whichever thread
// makes the call.
std::mutex g_callsMutex;
std::vector<Call> g_calls;
bool g_recording = false;

void record(Call call) {
  std::lock_guard lock(g_callsMutex);
  if (g_recording) g_calls.push_back(std::move(call));
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records for the length of a scope. All instances share the globals, so only one may live at a
// time: a second would clear the first one's calls and, on its end, stop its recording.
class Recording {
 public:
  Recording() {
    std::lock_guard lock(g_callsMutex);
    g_calls.clear();
    g_recording = true;
  }
  ~Recording() {
    std::lock_guard lock(g_callsMutex);
    g_recording = false;
  }
  // Returns a copy taken under the lock, so later calls do not change what the test inspects.
  std::vector<Call> calls() {
    std::lock_guard lock(g_callsMutex);
    return g_calls;
  }
};

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  // RTLD_NEXT finds the next definition after this binary's own; calling fsync by name here would
  // recurse.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  // Noted before the real call, so a sync that then fails is listed too. The inode identifies the
  // file even after a rename.
  if (::fstat(fd, &st) == 0) record(Call{S_ISDIR(st.st_mode) ? Call::DirectorySync : Call::FileSync, st.st_ino, {}});
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  int rc = real(from, to);
  // Only a rename that succeeded is noted. On failure nothing runs between the real call and the
  // return, so errno reaches the caller unchanged.
  if (rc == 0) record(Call{Call::Rename, 0, to});
  return rc;
}

TEST(AtomicFile, FlushesTheFileThenRenamesThenFlushesTheDirectory) {
  const fs::path dir = fs::path(g_get_tmp_dir()) / "atomic" / "records";
  const fs::path target = dir / "one.enc";
  // Done before recording starts, so whatever creating the directory syncs does not count towards
  // the three calls expected below.
  lumbra::writeFileAtomically(target, "first");  // creates the directory

  Recording recording;
  lumbra::writeFileAtomically(target, "second");
  EXPECT_EQ(readFile(target), "second");

  struct stat dirStat {};
  ASSERT_EQ(::stat(dir.c_str(), &dirStat), 0);
  // Taken after the write, because the replacement gives the target the temporary file's inode.
  struct stat fileStat {};
  ASSERT_EQ(::stat(target.c_str(), &fileStat), 0);
  const auto calls = recording.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Call::FileSync);
  EXPECT_EQ(calls[0].inode, fileStat.st_ino);  // the temporary file that became the target
  EXPECT_EQ(calls[1].kind, Call::Rename);
  EXPECT_EQ(calls[1].to, target.string());
  // Without this a power cut after the rename may bring the old file back.
  EXPECT_EQ(calls[2].kind, Call::DirectorySync);
  EXPECT_EQ(calls[2].inode, dirStat.st_ino);
}

TEST(AtomicFile, AFailedReplacementKeepsTheOldContentAndLeavesNoTemporaryFile) {
  const fs::path dir = fs::path(g_get_tmp_dir()) / "atomic" / "failing";
  fs::create_directories(dir / "occupied" / "child");  // a directory where the file should go
  try {
    lumbra::writeFileAtomically(dir / "occupied", "text");
    FAIL() << "replacing a non-empty directory succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0);
    EXPECT_NE(std::string(e.what()).find((dir / "occupied").string()), std::string::npos) << e.what();
    EXPECT_FALSE(lumbra::isDiskFull(e));
  }
  EXPECT_TRUE(fs::is_directory(dir / "occupied" / "child"));
  std::vector<std::string> names;
  // The iterator also yields names starting with a dot, so a leftover temporary file would show up
  // here.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"occupied"});
}

TEST(AtomicFile, LeftoversOfKilledWritesAreRecognisedAndRemoved) {
  struct Case {
    const char* name;
    bool leftover;
  };
  // A leftover is a dot, a non-empty name, a dot, six letters or digits and ".tmp". The false
  // cases each break one part: "a1B2c" has five characters, "..a1B2c3.tmp" has no name, "a1-2c3"
  // has a hyphen.
  const Case cases[] = {
      {".one.enc.a1B2c3.tmp", true}, {".a.Zz09aa.tmp", true},
      {"one.enc.a1B2c3.tmp", false}, {".one.enc.a1B2c.tmp", false},
      {".one.enc.a1B2c3", false},    {".one.enc-a1B2c3.tmp", false},
      {"..a1B2c3.tmp", false},       {".x.a1-2c3.tmp", false},
      {"index.html", false},         {".hidden", false},
      {".one.enc.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lumbra::isAtomicWriteLeftover(c.name), c.leftover) << c.name;

  const fs::path root = fs::path(g_get_tmp_dir()) / "atomic" / "sweep";
  fs::create_directories(root / "p" / "deep");
  std::ofstream(root / "keep.enc") << "k";
  std::ofstream(root / ".keep.enc.Ab12Cd.tmp") << "half";
  std::ofstream(root / "p" / "deep" / ".x.enc.000000.tmp") << "half";
  std::ofstream(root / "p" / ".hidden") << "mine";
  fs::create_directories(root / "p" / ".dir.AAAAAA.tmp");  // a directory is never a leftover
  // A second path to the files under p. create_symlink throws if the name exists, so the temporary
  // directory must be fresh for each run.
  fs::create_symlink(root / "p", root / "link");
  // The two are the half-written files in root itself and in p/deep, so the sweep has to descend.
  EXPECT_EQ(lumbra::removeAtomicWriteLeftovers(root), 2u);
  EXPECT_TRUE(fs::exists(root / "keep.enc"));
  EXPECT_TRUE(fs::exists(root / "p" / ".hidden"));
  EXPECT_TRUE(fs::exists(root / "p" / ".dir.AAAAAA.tmp"));
  EXPECT_FALSE(fs::exists(root / ".keep.enc.Ab12Cd.tmp"));
  EXPECT_FALSE(fs::exists(root / "p" / "deep" / ".x.enc.000000.tmp"));
  EXPECT_EQ(lumbra::removeAtomicWriteLeftovers(root / "missing"), 0u);
}

TEST(DiskFull, TellsAFullDiskFromOtherFailures) {
  EXPECT_TRUE(lumbra::isDiskFull(std::system_error(ENOSPC, std::generic_category(), "write")));
  EXPECT_TRUE(lumbra::isDiskFull(std::system_error(EDQUOT, std::system_category(), "write")));
  EXPECT_TRUE(lumbra::isDiskFull(fs::filesystem_error("mkdir", std::error_code(ENOSPC, std::generic_category()))));
  EXPECT_FALSE(lumbra::isDiskFull(std::system_error(EACCES, std::generic_category(), "write")));
  // The error code decides, not the message: this text carries no code.
  EXPECT_FALSE(lumbra::isDiskFull(std::runtime_error("No space left on device")));
  EXPECT_TRUE(lumbra::isDiskFull(std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category()))));
  // A null exception_ptr holds no exception and must give false, as rethrowing it is undefined.
  EXPECT_FALSE(lumbra::isDiskFull(std::exception_ptr()));
}
