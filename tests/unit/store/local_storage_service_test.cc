/*
 * Checks LocalStorageService on real files: how keys become paths, how records are encrypted,
 * stamped and replaced, and how downloaded files are found when their root changes. A key is split
 * at "/", cleaned piece by piece and stored as one encrypted ".enc" file in one of four areas.
 * save() wraps a value with its times and tag, while writeJson() stores an object as it is. init()
 * has to run before anything else, and a changed download root takes effect only after
 * loadDownloadRoot(). Several tests go round the store to plant files or read raw bytes.
 */
#include "app/store/local_storage_service.h"

#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "base/atomic_file.h"
#include "base/platform_dirs.h"
#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using namespace std::chrono_literals;
using async::runUntilDone;

namespace {

constexpr const char* kNotInitialised =
    "LocalStorageService not initialized. Call LocalStorageService.instance.init() first.";

// Gives the raw bytes, still encrypted for a record. A missing file gives an empty string, not an
// error, so existence needs its own check.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bypasses the store to plant damaged or foreign files. The stream is a temporary that closes at
// the end of the statement, so the content is on file when the function returns.
void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Keeps the object's own order, so a test can check the order of the fields and not just their
// presence.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Directory entries come in no fixed order, so listings of more than one name are sorted before
// they are compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Everything logged so far, as the log files hold it.
std::string loggedText() {
  // Both waits come before the reading: lines still held in memory would be missing from the
  // files.
  runUntilDone(lumbra::testing::currentLog().flush());
  lumbra::testing::waitForLogStore();
  std::string text;
  // Each ".bin" file is decrypted by itself and the files come in no fixed order. The joined text
  // is good for finding a line, not for comparing the order of lines from different files.
  for (const auto& entry : fs::recursive_directory_iterator(lumbra::testing::logRoot())) {
    if (entry.is_regular_file() && entry.path().extension() == ".bin")
      text += lumbra::testing::services().crypto.decryptString(lumbra::testing::readBytes(entry.path()));
  }
  return text;
}

// Every test starts from empty, freshly initialised areas.
class StorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Crypto comes first, as the log files are encrypted too.
    runUntilDone(lumbra::testing::services().crypto.init());
    runUntilDone(lumbra::testing::currentLog().init());
  }

  void SetUp() override {
    // Removes just the four areas and leaves the rest of the support directory alone. The init()
    // that follows creates them again.
    for (const char* name : {"__global", "projects", "static-sdk-assets", "downloaded-files"})
      fs::remove_all(appSupportDir() / name);
    runUntilDone(store.init());
  }

  // The stored object, or null (with a test failure) when there is none.
  Json stored(StorageArea area, const std::string& path) {
    auto value = runUntilDone(store.readJson(area, path));
    if (!value) {
      // Records a failure without ending the test, which goes on with a null value instead of
      // reading an empty optional.
      ADD_FAILURE() << "no record at " << path;
      return nullptr;
    }
    return *value;
  }

  fs::path area(StorageArea a) { return store.areaDir(a); }

  void setDownloadRoot(const Json& activePath) {
    // Saving only changes the record. The running store follows it once loadDownloadRoot() has
    // read it back, and a null path returns to the default area.
    runUntilDone(store.save(StorageArea::Global, "download_root", Json{{"activePath", activePath}}, std::nullopt));
    runUntilDone(store.loadDownloadRoot());
  }

  LocalStorageService store{lumbra::testing::crypto()};
};

TEST(StorageNames, AreasAndCleaning) {
  EXPECT_EQ(areaDirName(StorageArea::Global), "__global");
  EXPECT_EQ(areaDirName(StorageArea::Projects), "projects");
  EXPECT_EQ(areaDirName(StorageArea::StaticSdkAssets), "static-sdk-assets");
  EXPECT_EQ(areaDirName(StorageArea::DownloadedFiles), "downloaded-files");
  for (auto a :
       {StorageArea::Global, StorageArea::Projects, StorageArea::StaticSdkAssets, StorageArea::DownloadedFiles})
    EXPECT_EQ(areaFromName(areaDirName(a)), a);
  // Names must match exactly: another case, a trailing slash or an empty name gives no area.
  EXPECT_FALSE(areaFromName("Projects"));
  EXPECT_FALSE(areaFromName("projects/"));
  EXPECT_FALSE(areaFromName(""));

  EXPECT_EQ(cleanPiece("aZ09_-"), "aZ09_-");
  // Letters, digits, "_" and "-" stay, and each other byte becomes one "_". Here the dot, the
  // space and the slash are replaced, and the length does not change.
  EXPECT_EQ(cleanPiece("a.b c/d"), "a_b_c_d");
  // This is what keeps record paths inside their area: a piece of dots turns into an ordinary name
  // and no longer means the parent directory.
  EXPECT_EQ(cleanPiece(".."), "__");
  EXPECT_EQ(cleanPiece("\xc3\xa4"), "__");  // each byte of a non-ASCII letter
  EXPECT_EQ(cleanPiece(std::string_view("a\0b", 3)), "a_b");
}

TEST(StorageNames, RecordTimeFormat) {
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  const system_clock::time_point base{};  // 1970-01-01T00:00:00Z
  // The fraction has three digits when the time is a whole number of milliseconds and six
  // otherwise: 125000 µs gives .125, while 125250 µs gives .125250. The case for 2000 is a leap
  // day in a century year.
  const struct {
    system_clock::duration sinceEpoch;
    const char* text;
  } cases[] = {
      {0us, "1970-01-01T00:00:00.000Z"},
      {microseconds(125000), "1970-01-01T00:00:00.125Z"},
      {microseconds(125250), "1970-01-01T00:00:00.125250Z"},
      {microseconds(1), "1970-01-01T00:00:00.000001Z"},
      {microseconds(1714555800'007000), "2024-05-01T09:30:00.007Z"},
      {microseconds(951782400'999999), "2000-02-29T00:00:00.999999Z"},
      {std::chrono::nanoseconds(1500), "1970-01-01T00:00:00.000001Z"},  // below a microsecond is cut
  };
  for (const auto& c : cases) EXPECT_EQ(formatRecordTime(base + c.sinceEpoch), c.text);
}

TEST_F(StorageTest, EveryOperationNeedsInit) {
  // A separate object, because the fixture's store has already been initialised in SetUp.
  LocalStorageService fresh{lumbra::testing::crypto()};
  // Covers both the plain methods and those that have to be awaited. For the latter the exception
  // comes out of runUntilDone().
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"root", [&] { (void)fresh.root(); }},
      {"recordPath", [&] { (void)fresh.recordPath(StorageArea::Global, "a"); }},
      {"filePath", [&] { (void)fresh.filePath(StorageArea::Global, "a"); }},
      {"save", [&] { runUntilDone(fresh.save(StorageArea::Global, "a", 1, std::nullopt)); }},
      {"writeJson", [&] { runUntilDone(fresh.writeJson(StorageArea::Global, "a", Json::object())); }},
      {"readJson", [&] { (void)runUntilDone(fresh.readJson(StorageArea::Global, "a")); }},
      {"readData", [&] { (void)runUntilDone(fresh.readData("a")); }},
      {"remove", [&] { (void)runUntilDone(fresh.remove(StorageArea::Global, "a")); }},
      {"list", [&] { (void)runUntilDone(fresh.list(StorageArea::Global, std::nullopt)); }},
      {"clearProject", [&] { runUntilDone(fresh.clearProject("p1")); }},
      {"loadDownloadRoot", [&] { runUntilDone(fresh.loadDownloadRoot()); }},
      {"downloadRootDir", [&] { (void)fresh.downloadRootDir(); }},
      {"writeDownloadedFile", [&] { (void)runUntilDone(fresh.writeDownloadedFile("a", {})); }},
      {"deleteDownloadedFile", [&] { (void)runUntilDone(fresh.deleteDownloadedFile("a")); }},
      {"resolveDownloadedFile", [&] { (void)fresh.resolveDownloadedFile("a"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), kNotInitialised);
    }
  }
  // The early failures do no lasting harm: the same object works after init().
  runUntilDone(fresh.init());
  EXPECT_NO_THROW(fresh.recordPath(StorageArea::Global, "a"));
}

TEST_F(StorageTest, InitCreatesTheAreasOnceUnderTheSupportDirectory) {
  EXPECT_EQ(store.root(), appSupportDir());
  for (const char* name : {"__global", "projects", "static-sdk-assets", "downloaded-files"})
    EXPECT_TRUE(fs::is_directory(appSupportDir() / name)) << name;
  EXPECT_NE(loggedText().find("Storage [OK ] Initialized at " + appSupportDir().string() + "\n"), std::string::npos);
  // A second init() on a filled directory must leave its files alone, since each start of the
  // program meets the files of the one before.
  writeFile(area(StorageArea::Global) / "keep.enc", "x");
  runUntilDone(store.init());
  EXPECT_TRUE(fs::exists(area(StorageArea::Global) / "keep.enc"));
}

TEST_F(StorageTest, RecordPathCleansEveryPieceAndStaysInTheArea) {
  // Empty pieces in the middle or at the front are dropped, but an empty last piece is kept and
  // becomes a file named ".enc". The ending is added after cleaning, so its dot stays:
  // "intro.final" gives "intro_final.enc".
  const struct {
    const char* path;
    const char* file;  // relative to the projects area
  } cases[] = {
      {"p1/lessons/intro.final", "p1/lessons/intro_final.enc"},
      {"a.b", "a_b.enc"},
      {"a_b", "a_b.enc"},
      {"x//y", "x/y.enc"},
      {"x/y/", "x/y/.enc"},
      {"", ".enc"},
      {".", "_.enc"},
      {"..", "__.enc"},
      {"../../etc/passwd", "__/__/etc/passwd.enc"},
      {"./a/./b", "_/a/_/b.enc"},
      {"/etc/passwd", "etc/passwd.enc"},
      {"a b/c:d", "a_b/c_d.enc"},
      {"p1/na\xc3\xafve", "p1/na__ve.enc"},
  };
  const fs::path base = area(StorageArea::Projects);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(store.recordPath(StorageArea::Projects, c.path), base / c.file);
  }
  EXPECT_EQ(store.recordPath(StorageArea::Global, "global-config-doc"),
            area(StorageArea::Global) / "global-config-doc.enc");
}

TEST_F(StorageTest, FilePathRules) {
  const fs::path root = store.root();
  // Unlike records, files keep their last piece as it is. In the downloads area "my dir/a.b/song
  // 1.mp3" has its directories cleaned but not its name. A trailing slash makes the last name a
  // directory, so "p1/x.y/" becomes p1/x_y. Static assets keep their directory names too. A "." or
  // ".." piece is refused in whatever position, even where cleaning would have changed it.
  const struct {
    StorageArea area;
    const char* path;
    std::optional<std::string> file;  // relative to the root; absent = refused
  } cases[] = {
      {StorageArea::StaticSdkAssets, "main/assets/app.v2.js", "static-sdk-assets/main/assets/app.v2.js"},
      {StorageArea::StaticSdkAssets, "my bundle//index.html", "static-sdk-assets/my bundle/index.html"},
      {StorageArea::DownloadedFiles, "my dir/a.b/song 1.mp3", "downloaded-files/my_dir/a_b/song 1.mp3"},
      {StorageArea::DownloadedFiles, "/p1/doc.pdf", "downloaded-files/p1/doc.pdf"},
      {StorageArea::Projects, "p1/x.y/", "projects/p1/x_y"},
      {StorageArea::Global, "a:b", "__global/a:b"},
      {StorageArea::StaticSdkAssets, "../x", std::nullopt},
      {StorageArea::StaticSdkAssets, "main/./index.html", std::nullopt},
      {StorageArea::DownloadedFiles, "..", std::nullopt},
      {StorageArea::DownloadedFiles, "p1/..", std::nullopt},
      {StorageArea::DownloadedFiles, "./a", std::nullopt},
      {StorageArea::Projects, "a/../../b", std::nullopt},
      {StorageArea::Global, ".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = store.filePath(c.area, c.path);
    if (c.file)
      EXPECT_EQ(got, root / *c.file);
    else
      EXPECT_FALSE(got);
  }
  // A NUL byte would end the name at the system call and turn "..\0x" into "..".
  EXPECT_FALSE(store.filePath(StorageArea::StaticSdkAssets, std::string_view("a/..\0x", 6)));
  // The explicit length of 4 carries the NUL and the "x" into the view. A bare literal would end
  // at the NUL and test plain ".." again.
  EXPECT_FALSE(store.filePath(StorageArea::DownloadedFiles, std::string_view("..\0x", 4)));
}

TEST_F(StorageTest, DottedAndUnderscoredKeysShareOneRecord) {
  runUntilDone(store.save(StorageArea::Projects, "p1/a.b", "first", std::nullopt));
  runUntilDone(store.save(StorageArea::Projects, "p1/a_b", "second", std::nullopt));
  // One record under the cleaned name: the second save replaced the first, and a listing cannot
  // give back the key as it was written.
  EXPECT_EQ(runUntilDone(store.list(StorageArea::Projects, "p1")), std::vector<std::string>{"a_b"});
  EXPECT_EQ(stored(StorageArea::Projects, "p1/a.b")["data"], "second");
}

TEST_F(StorageTest, DoubleSlashIsIgnoredButATrailingSlashIsAnotherRecord) {
  runUntilDone(store.save(StorageArea::Projects, "x//y", 1, std::nullopt));
  EXPECT_EQ(stored(StorageArea::Projects, "x/y")["data"], 1);
  EXPECT_FALSE(runUntilDone(store.readJson(StorageArea::Projects, "x/y/")));

  runUntilDone(store.save(StorageArea::Projects, "x/y/", 2, std::nullopt));
  // "x/y.enc" is a file and "x/y" a directory beside it, so the two records live side by side
  // without touching each other.
  EXPECT_TRUE(fs::is_regular_file(area(StorageArea::Projects) / "x/y/.enc"));
  EXPECT_EQ(stored(StorageArea::Projects, "x/y")["data"], 1);
  EXPECT_EQ(runUntilDone(store.list(StorageArea::Projects, "x")), std::vector<std::string>{"y"});
  // The name is what remains in front of ".enc", here nothing. std::filesystem sees no extension
  // in a name that is just ".enc", so a listing based on extension() would miss this record.
  EXPECT_EQ(runUntilDone(store.list(StorageArea::Projects, "x/y")), std::vector<std::string>{""});
}

TEST_F(StorageTest, SaveKeepsCreatedAtAndDropsAMissingEtag) {
  async::ScopedFakeClock clock;
  // This many seconds after the epoch is 2024-05-01 09:30:00 UTC, a whole second, so the stamp
  // ends in .000.
  clock->setWallTime(std::chrono::system_clock::time_point{} + 1714555800s);
  runUntilDone(store.save(StorageArea::Projects, "p1/k", Json{{"v", 1}}, "tag-1"));
  Json first = stored(StorageArea::Projects, "p1/k");
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{"createdAt", "updatedAt", "etag", "data"}));
  EXPECT_EQ(first["createdAt"], "2024-05-01T09:30:00.000Z");
  EXPECT_EQ(first["updatedAt"], first["createdAt"]);
  EXPECT_EQ(first["etag"], "tag-1");
  EXPECT_EQ(first["data"], (Json{{"v", 1}}));

  // 2500250 µs is 2.500250 s. It is not a whole number of milliseconds, so updatedAt gets six
  // digits, while createdAt is carried over from the old record.
  clock->advance(2500250us);
  runUntilDone(store.save(StorageArea::Projects, "p1/k", Json::array({1, 2}), std::nullopt));
  Json second = stored(StorageArea::Projects, "p1/k");
  // Saving without a tag removes the field and does not keep "tag-1" from before, so a tag never
  // outlives the data it came with.
  EXPECT_EQ(keysOf(second), (std::vector<std::string>{"createdAt", "updatedAt", "data"}));
  EXPECT_EQ(second["createdAt"], "2024-05-01T09:30:00.000Z");
  EXPECT_EQ(second["updatedAt"], "2024-05-01T09:30:02.500250Z");
  EXPECT_EQ(second["data"], Json::array({1, 2}));
}

TEST_F(StorageTest, RecordFileIsOneLineOfTheEncryptedDocument) {
  Json doc = {{"b", 1}, {"a", "ü"}};
  runUntilDone(store.writeJson(StorageArea::Global, "raw", doc));
  std::string text = readFile(area(StorageArea::Global) / "raw.enc");
  // Holds only because encrypting the same document twice gives the same text. With a random part
  // in the output this comparison could not work.
  EXPECT_EQ(text, lumbra::testing::services().crypto.encryptJson(doc));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The base64 characters and its padding, so the file is plain text without spaces or line ends.
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  Json back = stored(StorageArea::Global, "raw");
  EXPECT_EQ(keysOf(back), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(back, doc);

  EXPECT_THROW(runUntilDone(store.writeJson(StorageArea::Global, "raw", Json::array())), std::invalid_argument);
  // The refused array must not have touched the file: the check on the type comes before the
  // write.
  EXPECT_EQ(stored(StorageArea::Global, "raw"), doc);
}

TEST_F(StorageTest, ReadDataGivesDataOrTheWholeRawDocument) {
  // Written raw, without a "data" field, so readData() has to give the whole object. The next
  // record was saved with one and gives just its content.
  runUntilDone(store.writeJson(StorageArea::Global, "global-config-etag", Json{{"etag", "W/\"1\""}}));
  runUntilDone(store.save(StorageArea::Global, "global-config-doc", Json{{"sdks", Json::array()}}, std::nullopt));
  runUntilDone(store.save(StorageArea::Global, "nothing", nullptr, std::nullopt));
  runUntilDone(store.save(StorageArea::Projects, "elsewhere", 1, std::nullopt));

  EXPECT_EQ(runUntilDone(store.readData("global-config-etag")), (Json{{"etag", "W/\"1\""}}));
  EXPECT_EQ(runUntilDone(store.readData("global-config-doc")), (Json{{"sdks", Json::array()}}));
  auto nothing = runUntilDone(store.readData("nothing"));
  // A stored null is a present value, so the optional is set and holds null. Only a missing record
  // gives an empty optional.
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->is_null());
  EXPECT_FALSE(runUntilDone(store.readData("missing")));
  EXPECT_FALSE(runUntilDone(store.readData("elsewhere")));  // only the global area
}

TEST_F(StorageTest, DamagedRecordsAreLoggedReadAsAbsentAndRewrittenFresh) {
  async::ScopedFakeClock clock;
  // Each case breaks at another stage: text that is not base64, base64 that does not decrypt, a
  // text cut short, an empty file, and sound encryption of something that is not an object. The 24
  // characters of the cut text are six whole base64 groups, so it still decodes and the damage
  // shows later.
  const struct {
    const char* key;
    std::string content;
  } cases[] = {
      {"p1/not-base64", "%%% not base64 %%%"},
      {"p1/wrong-key", "QUJDREVGR0hJSktMTU5PUA=="},
      {"p1/cut-short",
       lumbra::testing::services().crypto.encryptJson(Json{{"a", std::string(100, 'x')}}).substr(0, 24)},
      {"p1/empty", ""},
      {"p1/array", lumbra::testing::services().crypto.encryptJson(Json::array({1}))},
      {"p1/string", lumbra::testing::services().crypto.encryptJson("text")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    writeFile(store.recordPath(StorageArea::Projects, c.key), c.content);
    // Damage is reported in the log only. The caller sees the same empty result as for a record
    // that never existed.
    EXPECT_FALSE(runUntilDone(store.readJson(StorageArea::Projects, c.key)));
  }
  const std::string log = loggedText();
  for (const auto& c : cases)
    EXPECT_NE(log.find("Storage [ERR] readJson error for " + std::string(c.key) + ": "), std::string::npos) << c.key;

  // Moves the clock on, so the stamp checked below can be told from the time when the damaged file
  // was read.
  clock->advance(5s);
  std::string now = formatRecordTime(clock->wallNow());
  runUntilDone(store.save(StorageArea::Projects, "p1/wrong-key", 1, std::nullopt));
  // The old creation time cannot be read from a damaged record, so saving over it starts a new one
  // at the current time.
  EXPECT_EQ(stored(StorageArea::Projects, "p1/wrong-key")["createdAt"], now);
}

TEST_F(StorageTest, RecordsSurviveAWriterThatDiesMidway) {
  // 64 KiB is far above the limit of 4096 bytes set below, so the write has to fail partway
  // through.
  const std::string big(64 * 1024, 'x');
  runUntilDone(store.save(StorageArea::Projects, "p1/k", "old", std::nullopt));
  const fs::path dir = area(StorageArea::Projects) / "p1";

  // A writer killed by the kernel halfway through the file (its size limit
  // is below the new record's size).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Writing past this limit raises SIGXFSZ, whose default action ends the process. The signal is
    // set back to its default in case the parent ignored or handled it.
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_DFL);
    // Nothing may leave this block, or the child would go on as a second copy of the test program.
    try {
      runUntilDone(store.save(StorageArea::Projects, "p1/k", big, std::nullopt));
    } catch (...) {
    }
    // Leaves without running exit handlers or flushing buffers copied from the parent. Getting
    // here at all means the write was not cut off, and the parent's WIFSIGNALED check then fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // The child's partial bytes went to a temporary file and not to the record's own, so the parent
  // still reads the old value.
  EXPECT_EQ(stored(StorageArea::Projects, "p1/k")["data"], "old");

  // The same full disk seen by a writer that survives it: the error reaches
  // the caller and the old record is still there.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays as it was, which lets the process raise the
  // soft limit again afterwards.
  small.rlim_cur = 4096;
  // With the signal ignored, the write fails with an error code instead of ending this process. It
  // has to be ignored before the limit is lowered.
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(runUntilDone(store.save(StorageArea::Projects, "p1/k", big, std::nullopt)), std::runtime_error);
  // The limit goes back before the handler does, so there is no moment in which a large write
  // could kill the test program. Later tests and the log need the full size as well.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(stored(StorageArea::Projects, "p1/k")["data"], "old");

  // A survived failure leaves no temporary file behind (the killed one does,
  // but it never ends in ".enc", so it is never listed).
  EXPECT_EQ(runUntilDone(store.list(StorageArea::Projects, "p1")), std::vector<std::string>{"k"});
  runUntilDone(store.save(StorageArea::Projects, "p1/k", big, std::nullopt));
  EXPECT_EQ(stored(StorageArea::Projects, "p1/k")["data"], big);
}

TEST_F(StorageTest, RemoveTellsWhetherARecordWasThere) {
  runUntilDone(store.save(StorageArea::Global, "a.b", 1, std::nullopt));
  // Saved as "a.b" and removed as "a_b": both clean to the same file.
  EXPECT_TRUE(runUntilDone(store.remove(StorageArea::Global, "a_b")));
  EXPECT_FALSE(fs::exists(store.recordPath(StorageArea::Global, "a.b")));
  EXPECT_FALSE(runUntilDone(store.remove(StorageArea::Global, "a.b")));
  // A missing directory counts as a missing record and gives false, not an exception.
  EXPECT_FALSE(runUntilDone(store.remove(StorageArea::Projects, "nope/never")));
}

TEST_F(StorageTest, ListGivesOnlyRecordFilesOfOneDirectory) {
  for (const char* key : {"p1/a", "p1/b.c", "p1/d/e"})
    runUntilDone(store.save(StorageArea::Projects, key, 1, std::nullopt));
  writeFile(area(StorageArea::Projects) / "p1/notes.txt", "x");
  // A directory whose name ends like a record. The ending alone is not enough, the entry must be a
  // regular file.
  fs::create_directories(area(StorageArea::Projects) / "p1/dir.enc");

  EXPECT_EQ(sorted(runUntilDone(store.list(StorageArea::Projects, "p1"))), (std::vector<std::string>{"a", "b_c"}));
  EXPECT_EQ(sorted(runUntilDone(store.list(StorageArea::Projects, "p1/"))), (std::vector<std::string>{"a", "b_c"}));
  EXPECT_EQ(runUntilDone(store.list(StorageArea::Projects, "p1/d")), std::vector<std::string>{"e"});
  // At the top of the area there is just the directory "p1", so the result is empty. A listing
  // does not go down into subdirectories.
  EXPECT_TRUE(runUntilDone(store.list(StorageArea::Projects, std::nullopt)).empty());
  EXPECT_TRUE(runUntilDone(store.list(StorageArea::Projects, "unknown/x")).empty());
  EXPECT_TRUE(runUntilDone(store.list(StorageArea::Projects, "..")).empty());  // "__", not the parent
}

TEST_F(StorageTest, ClearProjectWipesOnlyThatProject) {
  runUntilDone(store.clearProject("never-stored"));  // nothing there: no error

  fs::path other = fs::path(g_get_tmp_dir()) / "lumbra-root-clear";
  // The temporary directory outlives a run, so files left by an earlier one are removed first.
  fs::remove_all(other);
  for (const char* key : {"p.1/a", "p.1/d/e", "p2/a"})
    runUntilDone(store.save(StorageArea::Projects, key, 1, std::nullopt));
  (void)runUntilDone(store.writeDownloadedFile("p_1/old.mp3", {1}));
  (void)runUntilDone(store.writeDownloadedFile("p2/old.mp3", {1}));
  // From here on downloads go to the other directory, and the two files written above stay in the
  // area. Project "p_1" now has files in three places, and clearing must reach them all.
  setDownloadRoot(other.string());
  (void)runUntilDone(store.writeDownloadedFile("p_1/new.mp3", {1}));
  (void)runUntilDone(store.writeDownloadedFile("p2/new.mp3", {1}));

  // "p.1" is cleaned to "p_1" before it is matched, which is why the downloads written under "p_1"
  // belong to it.
  runUntilDone(store.clearProject("p.1"));
  EXPECT_FALSE(fs::exists(area(StorageArea::Projects) / "p_1"));
  EXPECT_FALSE(fs::exists(area(StorageArea::DownloadedFiles) / "p_1"));
  EXPECT_FALSE(fs::exists(other / "p_1"));
  EXPECT_TRUE(fs::exists(store.recordPath(StorageArea::Projects, "p2/a")));
  EXPECT_TRUE(fs::exists(area(StorageArea::DownloadedFiles) / "p2/old.mp3"));
  EXPECT_TRUE(fs::exists(other / "p2/new.mp3"));

  // An empty id names the area itself; cleaned ids never climb out of it.
  EXPECT_THROW(runUntilDone(store.clearProject("")), std::invalid_argument);
  // Cleaned to "__", a project that does not exist, so nothing is removed and p2 survives.
  runUntilDone(store.clearProject(".."));
  EXPECT_TRUE(fs::exists(store.recordPath(StorageArea::Projects, "p2/a")));
  EXPECT_TRUE(fs::exists(other / "p2/new.mp3"));
  fs::remove_all(other);
}

TEST_F(StorageTest, DownloadRootSetting) {
  const fs::path defaultDir = area(StorageArea::DownloadedFiles);
  const fs::path chosen = fs::path(g_get_tmp_dir()) / "chosen";
  EXPECT_EQ(store.downloadRootDir(), defaultDir);
  EXPECT_FALSE(store.downloadRoot());

  // Each step starts from the root the step before left, so their order matters. A value that is
  // refused keeps the current root, while null, a missing key, data that is not an object or no
  // record at all return to the area. The "set" steps in between put the chosen root back, so that
  // each return can be seen.
  const struct {
    const char* what;
    std::optional<Json> data;  // absent: no record at all
    std::optional<fs::path> expected;
  } steps[] = {
      {"absolute path", Json{{"activePath", chosen.string()}}, chosen},
      {"relative path is refused", Json{{"activePath", "sub/dir"}}, chosen},
      {"empty path is refused", Json{{"activePath", ""}}, chosen},
      {"number is refused", Json{{"activePath", 42}}, chosen},
      {"null returns to the area", Json{{"activePath", nullptr}}, std::nullopt},
      {"set again", Json{{"activePath", chosen.string()}}, chosen},
      {"missing key", Json{{"other", 1}}, std::nullopt},
      {"set once more", Json{{"activePath", chosen.string()}}, chosen},
      {"not an object", Json("x"), std::nullopt},
      {"set for the last time", Json{{"activePath", chosen.string()}}, chosen},
      {"record removed", std::nullopt, std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.data)
      runUntilDone(store.save(StorageArea::Global, "download_root", *s.data, std::nullopt));
    else
      runUntilDone(store.remove(StorageArea::Global, "download_root"));
    runUntilDone(store.loadDownloadRoot());
    EXPECT_EQ(store.downloadRoot(), s.expected);
    // downloadRoot() is empty when no root is set, while downloadRootDir() always gives a
    // directory to use.
    EXPECT_EQ(store.downloadRootDir(), s.expected.value_or(defaultDir));
  }
  const std::string log = loggedText();
  for (std::string line : {"Storage [INF] Download root config loaded: active=" + chosen.string() + "\n",
                           std::string("Storage [INF] Download root config loaded: active=null\n"),
                           std::string("Storage [ERR] Failed to load download root config: activePath is not an "
                                       "absolute path: sub/dir\n"),
                           std::string("Storage [ERR] Failed to load download root config: activePath is not a "
                                       "string\n")})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(StorageTest, DownloadedFilesFromBeforeTheRootWasSetAreStillFound) {
  const fs::path areaDir = area(StorageArea::DownloadedFiles);
  const fs::path chosen = fs::path(g_get_tmp_dir()) / "chosen-root";
  fs::remove_all(chosen);

  // No root is set yet, so this file lands in the area. Setting a root later does not move it.
  fs::path early = runUntilDone(store.writeDownloadedFile("p1/early.mp3", {'e'}));
  EXPECT_EQ(early, areaDir / "p1/early.mp3");
  EXPECT_EQ(store.resolveDownloadedFile("p1/early.mp3"), early);

  setDownloadRoot(chosen.string());
  fs::path late = runUntilDone(store.writeDownloadedFile("p1/late.mp3", {'l'}));
  EXPECT_EQ(late, chosen / "p1/late.mp3");
  EXPECT_EQ(readFile(late), "l");

  // Not present under the chosen root, so the lookup falls back to the area, where the file
  // exists.
  EXPECT_EQ(store.resolveDownloadedFile("p1/early.mp3"), early);
  EXPECT_EQ(store.resolveDownloadedFile("p1//late.mp3"), late);
  // Found in neither place, it still gets a path, the one under the current root. An empty result
  // is kept for refused paths.
  EXPECT_EQ(store.resolveDownloadedFile("p1/missing.mp3"), chosen / "p1/missing.mp3");

  // Deleting searches both places as well, so a file from before the change can still be removed.
  EXPECT_TRUE(runUntilDone(store.deleteDownloadedFile("p1/early.mp3")));
  EXPECT_FALSE(fs::exists(early));
  EXPECT_TRUE(runUntilDone(store.deleteDownloadedFile("p1/late.mp3")));
  EXPECT_FALSE(fs::exists(late));
  EXPECT_FALSE(runUntilDone(store.deleteDownloadedFile("p1/late.mp3")));
  EXPECT_FALSE(runUntilDone(store.deleteDownloadedFile("p1")));  // a directory is not a downloaded file

  // Directory pieces are cleaned when writing; the uncleaned fallback still
  // finds a file whose directory needed no cleaning.
  fs::path spaced = runUntilDone(store.writeDownloadedFile("my dir/a b.mp3", {'s'}));
  EXPECT_EQ(spaced, chosen / "my_dir/a b.mp3");
  // The same spelling that was used for writing finds the file again, although its directory is
  // stored as "my_dir".
  EXPECT_TRUE(runUntilDone(store.deleteDownloadedFile("my dir/a b.mp3")));
  fs::remove_all(chosen);
}

TEST_F(StorageTest, DownloadedFilePathsMayNotClimbOut) {
  // "../secret.enc" would reach this file from the downloads area. Because it exists, a refusal
  // must come from the path itself and not from a missing file.
  writeFile(store.root() / "secret.enc", "s");
  writeFile(area(StorageArea::DownloadedFiles) / "p1/a.mp3", "a");
  for (const char* path : {"../secret.enc", "p1/../../secret.enc", "./p1/a.mp3", "p1/.", ".."}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(store.resolveDownloadedFile(path));
    EXPECT_FALSE(runUntilDone(store.deleteDownloadedFile(path)));
    // A refused path is an exception when writing, but an empty result or false when resolving or
    // deleting.
    EXPECT_THROW((void)runUntilDone(store.writeDownloadedFile(path, {'x'})), std::runtime_error);
  }
  EXPECT_FALSE(store.resolveDownloadedFile(std::string_view("..\0/secret.enc", 14)));
  EXPECT_TRUE(fs::exists(store.root() / "secret.enc"));
  EXPECT_TRUE(fs::exists(area(StorageArea::DownloadedFiles) / "p1/a.mp3"));
  // A leading "/" is an empty piece, not the file-system root.
  EXPECT_EQ(store.resolveDownloadedFile("/p1/a.mp3"), area(StorageArea::DownloadedFiles) / "p1/a.mp3");
}

}  // namespace

namespace {

// The local file server resolves paths on its own thread while the loop may
// change the download root.
TEST_F(StorageTest, ResolvingFromAnotherThreadSeesOneRootOrTheOther) {
  const fs::path chosen = fs::path(g_get_tmp_dir()) / "threaded-root";
  // Neither file is ever created, so resolving gives the path under whichever root is current at
  // that moment.
  const fs::path inArea = area(StorageArea::DownloadedFiles) / "p1/a.mp3";
  const fs::path inChosen = chosen / "p1/a.mp3";
  std::atomic<bool> stop = false;
  std::atomic<int> unexpected = 0, resolved = 0;
  // The thread only counts, and the check follows after join(), when nothing runs beside it any
  // more.
  std::thread server([&] {
    while (!stop) {
      auto got = store.resolveDownloadedFile("p1/a.mp3");
      auto file = store.filePath(StorageArea::DownloadedFiles, "p1/a.mp3");
      // The root may change between the two calls, so the results may differ from each other. Each
      // is compared by itself with the two complete paths, and a half-changed root would match
      // neither.
      if (!got || !file || (*got != inArea && *got != inChosen) || (*file != inArea && *file != inChosen)) ++unexpected;
      ++resolved;
    }
  });
  // Even rounds set the chosen root and odd ones go back to the area. The loop lasts for at least
  // 100 switches and until 100 lookups are done, so a slow start of the thread cannot make the
  // test pass without any overlap.
  for (int i = 0; i < 100 || resolved < 100; ++i) setDownloadRoot(i % 2 ? Json(nullptr) : Json(chosen.string()));
  // Must come before join(), which would otherwise wait forever for the thread's loop.
  stop = true;
  server.join();
  EXPECT_EQ(unexpected, 0);
}

}  // namespace
