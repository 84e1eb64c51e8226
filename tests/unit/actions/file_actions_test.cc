/*
 * Drives the file actions through the real dispatcher, sending messages as a page's frame would
 * and checking the JSON answers together with what is left on disk. Downloads come from local test
 * servers, progress events are read from the scripts the fake page collects, and a fake dialog
 * picks the save path. The storage service is shared through services(), while the handler, page
 * and dialog are new for each test. The tests write under HOME and the app support directory, and
 * one deletes the latter whole, so both must point at a scratch place.
 */
#include "app/actions/file_actions.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/device/save_dialog.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"
#include "base/base64.h"
#include "base/hex.h"
#include "base/platform_dirs.h"
#include "support/fake_bridge_page.h"
#include "support/pump_loop.h"
#include "support/scripted_tcp_server.h"
#include "support/test_http_server.h"
#include "support/test_services.h"
#include "support/zip_builder.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using lumbra::test::TestHttpServer;
using lumbra::test::TestRequest;
using lumbra::test::TestResponse;
using ::testing::ElementsAre;

namespace {

constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so a
// test that cares about the difference has to check for existence too.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& p, const std::string& content) {
  // An ofstream does not create directories, so the parents have to be there first.
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the content can be read back
  // straight away.
  std::ofstream(p, std::ios::binary) << content;
}

// Answers at once, without any user, and records what it was asked. An unset `answer` means the
// user cancelled; a test can set it between calls.
class FakeSaveDialog : public SaveDialog {
 public:
  async::Task<std::optional<std::string>> choose(std::string title, std::string defaultName) override {
    titles.push_back(title);
    names.push_back(defaultName);
    co_return answer;
  }
  std::optional<std::string> answer;
  std::vector<std::string> titles, names;
};

class FileActions : public ::testing::Test {
 protected:
  // The handler is a member and therefore built before this runs, so registering the actions must
  // not need initialised services; only the calls may.
  void SetUp() override {
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(lumbra::testing::services().storage.init());
    // HOME has to be set, as a path cannot be made from a null pointer.
    home = fs::path(std::getenv("HOME"));
  }
  // Sends one message from the accepted frame and blocks until its answer is in. For two transfers
  // at once, a test has to dispatch by itself and pump the loop.
  Json call(const std::string& action, Json payload) {
    Json message{{"action", action}, {"payload", std::move(payload)}};
    return async::runUntilDone(handler->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame)));
  }
  std::shared_ptr<const ActionTable> fileActions() {
    auto& s = lumbra::testing::services();
    ActionTableBuilder builder;
    registerFileActions(builder, {s.storage, s.server, dialog});
    return builder.build();
  }

  FakeSaveDialog dialog;
  std::shared_ptr<lumbra::testing::FakeBridgePage> page = std::make_shared<lumbra::testing::FakeBridgePage>();
  // Has to stay below `dialog` and `page`: members are initialised in the order of declaration,
  // and fileActions() hands the dialog to the table here.
  std::shared_ptr<BridgeHandler> handler = BridgeHandler::create(page, {}, fileActions());
  fs::path home;
};

TEST_F(FileActions, MissingInputsAnswerTheirTexts) {
  struct Case {
    const char* action;
    Json payload;
    const char* error;
  };
  // An absent field and an empty one give the same error: the first row has no url at all, the
  // second has an empty destPath.
  const Case cases[] = {
      {"DOWNLOAD_TO_PATH", Json{{"destPath", "/tmp/x"}}, "Missing \"url\" in payload"},
      {"DOWNLOAD_TO_PATH", Json{{"url", "https://x"}, {"destPath", ""}}, "Missing \"destPath\" in payload"},
      {"EXTRACT_ZIP", Json::object(), "Missing \"zipPath\" in payload"},
      {"LIST_DIR", Json{{"path", ""}}, "Missing \"path\" in payload"},
      {"DELETE_PATH", Json::object(), "Missing \"path\" in payload"},
      {"SAVE_FILE_TO_DOWNLOADS", Json{{"filename", "a.pdf"}}, "Missing filename, and either url or base64"},
      {"SAVE_BASE64_FILE", Json{{"path", "a/b"}}, "Missing base64 or path"},
      {"DOWNLOAD_FILE", Json{{"url", "https://x"}}, "Missing url or path"},
      {"DELETE_FILE", Json::object(), "Missing path"},
  };
  for (const auto& c : cases) {
    Json answer = call(c.action, c.payload);
    // The whole object is compared, so an additional field in the answer would fail the row as
    // well.
    EXPECT_EQ(answer, Json({{"success", false}, {"error", c.error}})) << c.action;
  }
  // Inputs that are given but lead nowhere get a different error, which names the path.
  EXPECT_EQ(call("EXTRACT_ZIP", Json{{"zipPath", "/nope.zip"}})["error"], "ZIP not found at /nope.zip");
  EXPECT_EQ(call("LIST_DIR", Json{{"path", "/nope"}})["error"], "Directory not found: /nope");
}

TEST_F(FileActions, DownloadToPathStreamsReplacesAndCleansUp) {
  TestHttpServer server;
  const std::string body(1000, 'x');
  server.handle("/file", [body](const TestRequest&) { return TestResponse::text(body); });
  server.handle("/chunked", [body](const TestRequest&) {
    auto r = TestResponse::text(body);
    r.framing = TestResponse::Framing::Chunked;
    return r;
  });
  server.handle("/missing", [](const TestRequest&) { return TestResponse::text("no", 404); });

  // Neither "new" nor "dir" exists yet, so the download has to create both.
  fs::path dest = home / "new" / "dir" / "file.bin";
  Json answer = call("DOWNLOAD_TO_PATH", Json{{"url", server.localhostUrl("/file")},
                                              {"destPath", dest.string()},
                                              {"progressAction", "DL"},
                                              {"progressMeta", {{"lessonId", 7}}}});
  EXPECT_EQ(answer, Json({{"success", true}, {"filePath", dest.string()}, {"size", 1000}}));
  EXPECT_EQ(readFile(dest), body);
  ASSERT_FALSE(page->scripts.empty());
  const std::string& last = page->scripts.back();
  // At the end 1000 of 1000 bytes gives a progress of 1.0. The text is matched with its key order,
  // in which the fields of progressMeta follow the event's own.
  EXPECT_NE(last.find(R"("action":"DL","received":1000,"total":1000,"progress":1.0,"lessonId":7)"), std::string::npos)
      << last;

  // No content-length: the total is unknown in every event.
  page->scripts.clear();
  call("DOWNLOAD_TO_PATH", Json{{"url", server.localhostUrl("/chunked")},
                                {"destPath", dest.string()},
                                {"progressAction", "DL"},
                                {"progressMeta", {{"action", "RENAMED"}}}});
  ASSERT_FALSE(page->scripts.empty());
  for (const auto& s : page->scripts) {
    // Without a total there is no fraction to work out, so progress stays 0.0 even in the last
    // event.
    EXPECT_NE(s.find(R"("total":-1,"progress":0.0)"), std::string::npos) << s;
    // The fields of progressMeta win over the event's own, so its "action" replaces the "DL" from
    // progressAction.
    EXPECT_NE(s.find(R"("action":"RENAMED")"), std::string::npos) << s;
  }

  // A failed download leaves neither the old file nor a partial one.
  Json failed = call("DOWNLOAD_TO_PATH", Json{{"url", server.localhostUrl("/missing")}, {"destPath", dest.string()}});
  EXPECT_EQ(failed["success"], false);
  // Both earlier downloads wrote this file, so its absence is the work of the failed one.
  EXPECT_FALSE(fs::exists(dest));
  // This counts hidden names too, so a partial file left behind would show.
  EXPECT_TRUE(fs::is_empty(dest.parent_path()));
}

// Steps two transfers by hand so that they overlap at a known point. Each body is eight bytes sent
// in halves, one all A and the other all B, so any mixing shows in the content.
TEST_F(FileActions, TwoDownloadsToOnePathNeverShareAPartialFile) {
  lumbra::test::ScriptedTcpServer first, second;
  const fs::path dir = home / "race";
  const fs::path dest = dir / "video.bin";
  // Starts the download and returns without waiting for it; it goes on only while the test pumps
  // the loop.
  auto start = [&](const std::string& url) {
    Json message{{"action", "DOWNLOAD_TO_PATH"}, {"payload", {{"url", url}, {"destPath", dest.string()}}}};
    return lumbra::test::startTask(handler->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame)));
  };
  // Partial downloads show up in the target directory under names with a leading dot. The error
  // code makes a directory that does not exist yet count as 0, where the plain iterator would
  // throw.
  auto hiddenFiles = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().filename().string().starts_with(".")) ++n;
    return n;
  };

  // The first is half-way when the second begins; the first ends first.
  auto a = start(first.url("/a"));
  ASSERT_TRUE(lumbra::test::pumpUntil([&] { return first.requestArrived(); }));
  first.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nAAAA");
  // The first partial file has to exist before the second download begins, or the two would not
  // compete for the path.
  ASSERT_TRUE(lumbra::test::pumpUntil([&] { return hiddenFiles() == 1; }));
  auto b = start(second.url("/b"));
  ASSERT_TRUE(lumbra::test::pumpUntil([&] { return second.requestArrived(); }));
  second.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nBBBB");
  // Lets the second transfer take in its first half while the first is still open. No condition is
  // awaited here, only time.
  lumbra::test::pumpFor(std::chrono::milliseconds(100));
  first.send("AAAA");
  ASSERT_TRUE(lumbra::test::pumpUntil([&] { return a->done; }));
  EXPECT_EQ(*a->value, Json({{"success", true}, {"filePath", dest.string()}, {"size", 8}}));
  // Not one B may appear, although half of the second body had already been sent.
  EXPECT_EQ(readFile(dest), "AAAAAAAA");

  second.send("BBBB");
  ASSERT_TRUE(lumbra::test::pumpUntil([&] { return b->done; }));
  EXPECT_EQ(*b->value, Json({{"success", true}, {"filePath", dest.string()}, {"size", 8}}));
  // The later finisher replaces the file as a whole.
  EXPECT_EQ(readFile(dest), "BBBBBBBB");
  EXPECT_EQ(hiddenFiles(), 0u);
}

TEST_F(FileActions, DownloadTotalIsUnknownOnlyForCodingsThatChangeTheLength) {
  TestHttpServer server;
  const std::string body(1000, 'z');
  // Codings libsoup leaves alone, so the body arrives as sent.
  for (const char* coding : {"zstd", "identity", "compress"})
    server.handle(std::string("/") + coding, [body, coding](const TestRequest&) {
      // Only the header claims a coding; the body is the same plain 1000 bytes each time.
      auto r = TestResponse::text(body);
      r.headers.emplace_back("content-encoding", coding);
      return r;
    });
  // For zstd and identity the announced length is reported as the total. For compress it is not,
  // so the total is -1 although the download itself succeeds.
  const struct {
    const char* coding;
    std::int64_t total;
  } cases[] = {{"zstd", 1000}, {"identity", 1000}, {"compress", -1}};
  for (const auto& c : cases) {
    page->scripts.clear();
    Json answer = call("DOWNLOAD_TO_PATH", Json{{"url", server.localhostUrl(std::string("/") + c.coding)},
                                                {"destPath", (home / "coded.bin").string()},
                                                {"progressAction", "DL"}});
    EXPECT_EQ(answer["success"], true) << c.coding << answer;
    ASSERT_FALSE(page->scripts.empty()) << c.coding;
    // The comma closes the number, so 1000 cannot match the start of a longer one such as 10000.
    EXPECT_NE(page->scripts.back().find("\"total\":" + std::to_string(c.total) + ","), std::string::npos)
        << c.coding << ": " << page->scripts.back();
  }
}

TEST_F(FileActions, ExtractZipSkipsEntriesThatClimbOut) {
  using lumbra::testing::makeZip;
  // Of these six entries a.txt and sub/b.txt are written and counted. The directory sub/ is not
  // counted and the last three are skipped, which gives a fileCount of 2.
  auto zip = makeZip(
      {{"a.txt", "A"}, {"sub/", ""}, {"sub/b.txt", "B"}, {"../x", "evil"}, {"/tmp/x", "evil"}, {"sub/../c.txt", "C"}});
  fs::path zipPath = home / "zips" / "bundle.zip";
  writeFile(zipPath, std::string(zip.begin(), zip.end()));
  // Without a destDir the files go to "extracted" beside the archive, and that directory is
  // emptied first, so this file has to be gone afterwards.
  writeFile(home / "zips" / "extracted" / "stale.txt", "old");

  Json answer = call("EXTRACT_ZIP", Json{{"zipPath", zipPath.string()}});
  fs::path dest = home / "zips" / "extracted";
  // Absolute names and names with a ".." piece are skipped, even "sub/../c.txt".
  EXPECT_EQ(answer, Json({{"success", true}, {"extractDir", dest.string()}, {"fileCount", 2}}));
  EXPECT_EQ(readFile(dest / "sub" / "b.txt"), "B");
  EXPECT_FALSE(fs::exists(dest / "c.txt"));
  EXPECT_FALSE(fs::exists(dest / "stale.txt"));
  // This is where "../x" would land, one level above the target.
  EXPECT_FALSE(fs::exists(home / "zips" / "x"));

  fs::path other = home / "out";
  writeFile(other / "keep.txt", "keep");
  // With wipeDest off, the files already there stay and the archive's are added to them.
  call("EXTRACT_ZIP", Json{{"zipPath", zipPath.string()}, {"destDir", other.string()}, {"wipeDest", false}});
  EXPECT_EQ(readFile(other / "keep.txt"), "keep");
  EXPECT_EQ(readFile(other / "a.txt"), "A");
}

TEST_F(FileActions, ListDirReportsEntries) {
  fs::path dir = home / "list";
  writeFile(dir / "f.txt", "12345");
  fs::create_directories(dir / "d");
  writeFile(dir / "d" / "inner.txt", "1");
  Json flat = call("LIST_DIR", Json{{"path", dir.string()}});
  // These are f.txt and d; inner.txt lies one level deeper and is left out.
  ASSERT_EQ(flat["entries"].size(), 2u);
  // The order of a directory listing is not fixed, so entries are told apart by name. Directories
  // carry a null size.
  for (const auto& e : flat["entries"]) {
    if (e["name"] == "f.txt")
      EXPECT_EQ(e, Json({{"name", "f.txt"},
                         {"path", (dir / "f.txt").string()},
                         {"isFile", true},
                         {"isDir", false},
                         {"size", 5}}));
    else
      EXPECT_TRUE(e["isDir"] == true && e["size"].is_null());
  }
  // The recursive listing has f.txt, d and d/inner.txt, so directories are still listed
  // themselves.
  EXPECT_EQ(call("LIST_DIR", Json{{"path", dir.string()}, {"recursive", true}})["entries"].size(), 3u);
}

TEST_F(FileActions, DeletePathStaysInsideTheSandbox) {
  fs::path sandbox = appSupportDir();
  fs::path outside = home / "precious";
  writeFile(outside / "keep.txt", "keep");

  // Begins with the same characters as the sandbox path, so a comparison of plain text prefixes
  // would take it for an inside path.
  fs::path sibling = sandbox.string() + "-sibling";
  writeFile(sibling / "x", "x");
  Json refused = call("DELETE_PATH", Json{{"path", sibling.string()}});
  EXPECT_EQ(refused["error"],
            "Refusing to delete outside app support dir. path=" + sibling.string() + ", sandbox=" + sandbox.string());
  // The text starts with the sandbox, but ".." leads out of it, so the path has to be normalised
  // before it is compared.
  EXPECT_EQ(call("DELETE_PATH", Json{{"path", (sandbox / ".." / "precious").string()}})["success"], false);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A link inside the sandbox is removed itself; what it points to stays.
  fs::create_directories(sandbox / "links");
  fs::create_symlink(outside, sandbox / "links" / "out");
  EXPECT_EQ(call("DELETE_PATH", Json{{"path", (sandbox / "links" / "out").string()}}),
            Json({{"success", true}, {"deleted", true}}));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // Nor can a path through that kind of link reach outside.
  fs::create_symlink(outside, sandbox / "links" / "out2");
  // Normalising the text is not enough here, as it holds no "..": the links in the parent
  // directories have to be resolved. Only a link in the last place is left unresolved, so that it
  // can be deleted itself.
  EXPECT_EQ(call("DELETE_PATH", Json{{"path", (sandbox / "links" / "out2" / "keep.txt").string()}})["success"], false);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // The refusal names the paths as normalised, a relative one staying relative.
  for (const auto& [given, named] : std::vector<std::pair<std::string, std::string>>{
           {"some//dir/./../file", "some/file"},
           {"./x/", "x"},
           {(sandbox / "a" / ".." / ".." / "up").string(), (sandbox.parent_path() / "up").string()}}) {
    // In the first pair "dir" and ".." cancel out, and the doubled slash and the "." go, leaving
    // some/file. In the last one the first ".." undoes "a" and the second leaves the sandbox.
    EXPECT_EQ(call("DELETE_PATH", Json{{"path", given}})["error"],
              "Refusing to delete outside app support dir. path=" + named + ", sandbox=" + sandbox.string())
        << given;
  }

  // Deleting what is not there counts as success, with "deleted" telling the difference.
  EXPECT_EQ(call("DELETE_PATH", Json{{"path", (sandbox / "missing").string()}}),
            Json({{"success", true}, {"deleted", false}}));
  // The sandbox directory itself may be deleted, also when written with a trailing slash. This
  // comes last because it takes the links made above with it.
  EXPECT_EQ(call("DELETE_PATH", Json{{"path", sandbox.string() + "/"}}), Json({{"success", true}, {"deleted", true}}));
  EXPECT_FALSE(fs::exists(sandbox));
}

TEST_F(FileActions, SaveToDownloadsHandsTheNameToTheDialogUnchanged) {
  // Quotes, a backslash and spaces are what any quoting or escaping on the way to the dialog would
  // alter.
  const std::string name = R"(Week "1" \ notes.pdf)";
  // The dialog has no answer set yet, so this call is a cancelled one.
  Json cancelled = call("SAVE_FILE_TO_DOWNLOADS", Json{{"filename", name}, {"base64", base64Encode({'%', 'P'})}});
  EXPECT_EQ(cancelled, Json({{"success", false}, {"error", "Cancelled"}}));
  EXPECT_THAT(dialog.names, ElementsAre(name));
  EXPECT_THAT(dialog.titles, ElementsAre("Save PDF"));

  dialog.answer = (home / "Downloads" / "saved.pdf").string();
  Json saved = call("SAVE_FILE_TO_DOWNLOADS", Json{{"filename", name}, {"base64", base64Encode({'%', 'P'})}});
  EXPECT_EQ(saved, Json({{"success", true}, {"path", *dialog.answer}}));
  // The file is written at the path the dialog returned, whatever name was proposed.
  EXPECT_EQ(readFile(*dialog.answer), "%P");
}

TEST_F(FileActions, DownloadedFilesAreWrittenAndDeletedInTheirArea) {
  Json saved = call("SAVE_BASE64_FILE", Json{{"base64", base64Encode({'h', 'i'})}, {"path", "my course/a.txt"}});
  EXPECT_EQ(saved["success"], true);
  EXPECT_TRUE(saved["localUrl"].is_null());  // the local server is not running in this test
  EXPECT_EQ(saved["path"], "my course/a.txt");
  // On disk the space in "my course" becomes an underscore, while the answer keeps the path as the
  // page gave it. Deleting by the page's form has to find the same file.
  auto written = lumbra::testing::services().storage.areaDir(StorageArea::DownloadedFiles) / "my_course" / "a.txt";
  EXPECT_EQ(readFile(written), "hi");
  EXPECT_EQ(call("SAVE_BASE64_FILE", Json{{"base64", "not base64!"}, {"path", "x/y"}})["success"], false);

  EXPECT_EQ(call("DELETE_FILE", Json{{"path", "my course/a.txt"}}), Json({{"success", true}}));
  // The file is gone by now. Unlike DELETE_PATH, this action reports a missing file as a failure,
  // and a path that climbs out gets the same plain answer.
  EXPECT_EQ(call("DELETE_FILE", Json{{"path", "my course/a.txt"}}), Json({{"success", false}}));
  EXPECT_EQ(call("DELETE_FILE", Json{{"path", "../outside"}}), Json({{"success", false}}));

  TestHttpServer server;
  server.handle("/empty", [](const TestRequest&) { return TestResponse::text(""); });
  server.handle("/pdf", [](const TestRequest&) { return TestResponse::text("%PDF"); });
  // A body of no bytes is a failure here, even though the server did answer.
  EXPECT_EQ(call("DOWNLOAD_FILE", Json{{"url", server.localhostUrl("/empty")}, {"path", "c/e.pdf"}}),
            Json({{"success", false}, {"error", "Empty response"}}));
  EXPECT_EQ(call("DOWNLOAD_FILE", Json{{"url", server.localhostUrl("/pdf")}, {"path", "c/p.pdf"}})["success"], true);
}

TEST_F(FileActions, ProbesAnswerPlainValues) {
  writeFile(home / "ok.txt", "héllo");
  // The bytes FF and FE do not occur in UTF-8. The explicit length keeps the zero byte, at which a
  // C string would end.
  writeFile(home / "bad.txt", std::string("\xff\xfe\x00", 3));
  auto probe = [&](const char* action, Json payload) {
    return async::runUntilDone(handler->dispatch(Json::array({Json{{"action", action}, {"payload", payload}}}),
                                                 BridgeCaller::documentAt(kFrame)));
  };
  EXPECT_EQ(probe("READ_SYSTEM_FILE", (home / "ok.txt").string()), "héllo");
  EXPECT_TRUE(probe("READ_SYSTEM_FILE", (home / "bad.txt").string()).is_null());
  // An empty path and a payload that is not text both give null, just like unreadable content, so
  // the page sees no error.
  EXPECT_TRUE(probe("READ_SYSTEM_FILE", "").is_null());
  EXPECT_TRUE(probe("READ_SYSTEM_FILE", 5).is_null());
  EXPECT_EQ(probe("FILE_EXISTS", (home / "ok.txt").string()), true);
  // A directory exists but is not a file, so the two probes answer differently for the same path.
  EXPECT_EQ(probe("FILE_EXISTS", home.string()), false);
  EXPECT_EQ(probe("DIR_EXISTS", home.string()), true);
  EXPECT_EQ(probe("DIR_EXISTS", nullptr), false);
  EXPECT_EQ(call("GET_APP_SUPPORT_DIR", nullptr), Json({{"success", true}, {"path", appSupportDir().string()}}));
}

}  // namespace
