// The local HTTPS file server, through real requests on 127.0.0.1.
#include "app/server/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/platform/net/local_identity.h"
#include "app/server/file_body_stream.h"
#include "app/store/local_storage_service.h"
#include "base/platform_dirs.h"
#include "support/soup_test_client.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

// What the routes read: the test services' store and stream sessions.
RouterSources sources() { return {lumbra::testing::services().storage, lumbra::testing::services().streams}; }

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::SoupTestClient;

// Collects what the server logs, from any thread.
class CapturedLog {
 public:
  // The returned function keeps a pointer to this object, so the log must outlive the server that
  // calls it. The lock is needed because the server may log from its own threads while a test
  // searches the lines.
  ServerLogSink sink() {
    return [this](LogLevel level, std::string message) {
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(level, std::move(message));
    };
  }
  // Searches every line collected since the log was made, so a line left by an earlier test also
  // matches. The pattern may match anywhere in a message; callers anchor it with ^ and $ where
  // position matters.
  bool contains(LogLevel level, const std::regex& pattern) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [l, m] : m_lines)
      if (l == level && std::regex_search(m, pattern)) return true;
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<LogLevel, std::string>> m_lines;
};

// Creates missing parent directories and replaces an existing file. The stream is a temporary, so
// it is flushed and closed by the end of the statement and the content can be read as soon as this
// returns.
void writeFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The same seed gives the same bytes on every run, since mt19937's sequence is fixed by the C++
// standard. Each output word is cut down to its low eight bits.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The same AES-CTR the web application's media is encrypted with.
std::string aesCtr(const std::string& data, const Bytes& key, const Bytes& iv) {
  // CTR mode turns the cipher into a key stream that is XORed with the data. The output is
  // therefore as long as the input, there is no padding to finish, and the same operation encrypts
  // and decrypts. That equal length lets a byte range of the plaintext map straight onto the file.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
  std::string out(data.size(), '\0');
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

const Bytes kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// The first counter block, 16 bytes long. Its last byte is 0xff, so the step to the second block
// carries into the byte before it (1e ff becomes 1f 00). A range that starts past byte 15 decrypts
// correctly only if the counter is advanced with that carry.
const Bytes kIv = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0xff};

// Polls every 10 ms for up to 30 s and returns as soon as the condition holds, so a generous limit
// costs nothing when the test passes. The last call after the loop catches a condition that came
// true during the final sleep. It serves effects that happen on server threads after the client's
// call has returned.
template <typename F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Runs the requests against one server on two threads, with its log, client and files held in
// static members. Tests share that state and the storage behind it, so a test that changes a
// session or the download root has to put it back.
class FileServerTest : public ::testing::Test {
 protected:
  // Shared by this suite and the ones derived from it; set up once.
  static void SetUpTestSuite() {
    // GoogleTest runs this once for each suite that inherits it, so DecryptAudioTest would
    // otherwise start a second server over these pointers. There is no matching TearDownTestSuite
    // here; tearDownShared does that work after the last suite.
    if (s_server) return;
    async::runUntilDone(lumbra::testing::services().crypto.init());
    auto& storage = lumbra::testing::services().storage;
    async::runUntilDone(storage.init());
    const fs::path sdk = storage.areaDir(StorageArea::StaticSdkAssets);
    writeFile(sdk / "bundle1/index.html", "<html>hi</html>");
    writeFile(sdk / "bundle1/ten.bin", "0123456789");
    writeFile(sdk / "bundle1/thousand.bin", std::string(1000, 'k'));
    writeFile(sdk / "bundle1/big file.mp4", randomBytes(3 << 20, 7));
    // These two names contain a literal percent sign to expose double decoding. "100%25.txt" must
    // decode to "100%.txt" and stop there; "a%2520b.txt" must become "a%20b.txt", while a second
    // pass would look for "a b.txt", which does not exist.
    writeFile(sdk / "bundle1/100%.txt", "percent");
    writeFile(sdk / "bundle1/a%20b.txt", "literal escape");
    writeFile(storage.areaDir(StorageArea::Projects) / "a_b/c.json", "{\"c\":1}");
    writeFile(storage.areaDir(StorageArea::Global) / "g.txt", "global");
    writeFile(storage.areaDir(StorageArea::DownloadedFiles) / "dl/notes.txt", "downloaded");
    // Lies in the storage root, outside the area directories, as the target for the traversal
    // paths. Its text is the marker those replies are searched for.
    writeFile(storage.root() / "secret.txt", "SECRET");
    fs::create_symlink(storage.root() / "secret.txt", sdk / "bundle1/escape.txt");
    // A relative link target is resolved from the link's own directory, so this one stays in
    // bundle1, unlike the link above it, which leads out of the area.
    fs::create_symlink("ten.bin", sdk / "bundle1/alias.bin");
    writeFile(tempDir() / "custom/clip.mp3", "custom-mp3");
    writeFile(fs::path(g_get_home_dir()) / "private/secret.txt", "PRIVATE");

    s_log = new CapturedLog();
    FileServer::Options options;
    options.threads = 2;
    options.logSink = s_log->sink();
    s_server = new FileServer(sources(), lumbra::testing::testIdentity(), options);
    s_port = async::runUntilDone(s_server->start());
    s_client = new SoupTestClient();
  }

 public:
  // The server goes before the log because its sink writes into the log. Deleting null pointers is
  // harmless, so this also works when no suite here ran, and clearing the pointers lets
  // SetUpTestSuite build everything again. It is public because SharedServerEnvironment calls it
  // from outside the fixture.
  static void tearDownShared() {
    delete s_client;
    delete s_server;
    delete s_log;
    s_client = nullptr;
    s_server = nullptr;
    s_log = nullptr;
  }

 protected:
  static std::string url(const std::string& path) { return *s_server->baseUrl() + path; }
  static HttpResponse get(const std::string& path, const testing::HeaderList& headers = {}) {
    return s_client->get(url(path), headers);
  }
  // Takes the request line as written, so dot segments, escapes and odd field values are not first
  // put through a URL built by the test. Each line in extraHeaders must bring its own CRLF.
  static HttpResponse raw(const std::string& requestLine, const std::string& extraHeaders = "") {
    return s_client->raw(s_port, requestLine + "\r\nHost: localhost\r\n" + extraHeaders);
  }
  static void expectCors(const HttpResponse& r) {
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-headers"), "Range");
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(r.header("access-control-expose-headers"), "Accept-Ranges, Content-Length, Content-Range");
  }
  static fs::path downloaded(const std::string& rel) {
    return lumbra::testing::services().storage.areaDir(StorageArea::DownloadedFiles) / rel;
  }
  // Saves the choice as "activePath" (null for no root) and then loads it, because the load is
  // what brings the saved value into use. The storage is shared, so a test that sets a root must
  // finish by calling this with nullopt.
  static void setDownloadRoot(std::optional<fs::path> dir) {
    auto& storage = lumbra::testing::services().storage;
    Json value = Json::object();
    value["activePath"] = dir ? Json(dir->string()) : Json(nullptr);
    async::runUntilDone(storage.save(StorageArea::Global, "download_root", value, std::nullopt));
    async::runUntilDone(storage.loadDownloadRoot());
  }

  static inline CapturedLog* s_log = nullptr;
  static inline FileServer* s_server = nullptr;
  static inline SoupTestClient* s_client = nullptr;
  static inline int s_port = 0;
};

TEST_F(FileServerTest, StartIsIdempotentAndUrlsNameThePort) {
  // A second start returns the port already in use and adds an "Already running" line, which is
  // checked below. The start in SetUpTestSuite produced the "Started on" line.
  EXPECT_EQ(async::runUntilDone(s_server->start()), s_port);
  const std::string port = std::to_string(s_port);
  EXPECT_TRUE(s_log->contains(LogLevel::Success, std::regex("^Started on https://localhost:" + port + "$")));
  EXPECT_TRUE(s_log->contains(LogLevel::Info, std::regex("^Already running on port " + port + "$")));
  EXPECT_EQ(s_server->baseUrl(), "https://localhost:" + port);
  EXPECT_EQ(s_server->sdkUrl("bundle1", "index.html"), "https://localhost:" + port + "/sdk/bundle1/index.html");
  // The parts are joined as given: the spaces in "p 1" and "a b.mp4" are not turned into %20, so
  // escaping is left to whoever uses the URL.
  EXPECT_EQ(s_server->downloadedFileUrl("p 1", "a b.mp4"),
            "https://localhost:" + port + "/downloaded-files/p 1/a b.mp4");
}

TEST_F(FileServerTest, UrlsAreAbsentBeforeStart) {
  FileServer fresh(sources(), lumbra::testing::testIdentity());
  EXPECT_EQ(fresh.baseUrl(), std::nullopt);
  EXPECT_EQ(fresh.sdkUrl("b", "index.html"), std::nullopt);
  EXPECT_EQ(fresh.downloadedFileUrl("f", "n"), std::nullopt);
}

TEST_F(FileServerTest, ServesSdkAssetsWithTypeCachingAndCors) {
  const HttpResponse r = get("/sdk/bundle1/index.html");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "<html>hi</html>");
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("cache-control"), "public, max-age=86400");
  EXPECT_EQ(r.header("accept-ranges"), "bytes");
  EXPECT_EQ(r.header("content-length"), "15");
  expectCors(r);
  // The same area without the bundle prefix is not cached.
  const HttpResponse plain = get("/static-sdk-assets/bundle1/index.html");
  EXPECT_EQ(plain.status, 200u);
  EXPECT_EQ(plain.header("cache-control"), std::nullopt);
}

TEST_F(FileServerTest, EachAreaRouteFindsItsFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"/projects/a%20b/c.json", "{\"c\":1}"},  // directory pieces are cleaned: "a b" -> "a_b"
      {"/__global/g.txt", "global"},
      {"/downloaded-files/dl/notes.txt", "downloaded"},
      {"/sdk/bundle1/big%20file.mp4", nullptr},
      {"/sdk/bundle1/100%25.txt", "percent"},  // decoded once, not twice
      {"/sdk/bundle1/a%2520b.txt", "literal escape"},
  };
  for (const auto& [path, body] : cases) {
    const HttpResponse r = get(path);
    EXPECT_EQ(r.status, 200u) << path;
    // A null body marks the file of random bytes, for which only the status is compared here and
    // the content type after the loop.
    if (body) {
      EXPECT_EQ(r.body, body) << path;
    }
  }
  EXPECT_EQ(get("/sdk/bundle1/big%20file.mp4").header("content-type"), "video/mp4");
}

// One Range request and its expected reply. A null contentRange means the Content-Range field must
// be absent, not empty. The decryption test leaves path empty because its cases share one track.
struct RangeCase {
  const char* path;
  const char* range;
  unsigned status;
  const char* contentRange;
  std::string body;
};

TEST_F(FileServerTest, RangeRequestsOnPlainFiles) {
  // A ten-byte file has positions 0 to 9, so an end of 10 is refused with 416 and not clipped.
  // "bytes=-500" is read here as 0 to 500 inclusive, which is 501 bytes and not the last 500.
  // Several ranges are refused, while an unknown unit is ignored and the whole file is sent.
  const RangeCase cases[] = {
      {"/sdk/bundle1/ten.bin", "bytes=0-0", 206, "bytes 0-0/10", "0"},
      {"/sdk/bundle1/ten.bin", "bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"/sdk/bundle1/ten.bin", "bytes=10-", 416, "bytes */10", ""},
      {"/sdk/bundle1/ten.bin", "bytes=0-10", 416, "bytes */10", ""},
      {"/sdk/bundle1/ten.bin", "bytes=0-1,4-5", 416, "bytes */10", ""},
      {"/sdk/bundle1/ten.bin", "items=0-5", 200, nullptr, "0123456789"},
      {"/sdk/bundle1/thousand.bin", "bytes=-500", 206, "bytes 0-500/1000", std::string(501, 'k')},
  };
  for (const auto& c : cases) {
    const HttpResponse r = get(c.path, {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("content-range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt)
        << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size())) << c.range;
    expectCors(r);
  }
}

TEST_F(FileServerTest, NonNumericRangeStartIsAnInternalError) {
  // A start that is not a number fails inside the handler on this route and becomes a 500. The
  // same header on /decrypt-audio gets a 416, so the two routes do not share this outcome.
  const HttpResponse r = get("/sdk/bundle1/ten.bin", {{"Range", "bytes=a-5"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "Internal Server Error");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  expectCors(r);
  EXPECT_TRUE(s_log->contains(LogLevel::Error, std::regex(R"(^Error handling /sdk/bundle1/ten\.bin \(\d+ms\): .+)")));
  // The server carries on.
  EXPECT_EQ(get("/health").status, 200u);
}

// The exact status is left open for these headers. What must hold is that each gets a complete
// reply with the CORS fields and that the server still answers /health afterwards.
TEST_F(FileServerTest, MalformedRangeHeadersNeverBreakTheServer) {
  for (const char* range : {"bytes=--", "bytes=-", "bytes=,,,", "bytes=99999999999999999999999-1", "bytes=\x01-\x7f",
                            "bytes=0-0,", "bytes=-0", "bytes= 1 - 2 "}) {
    const HttpResponse r = raw("GET /sdk/bundle1/ten.bin HTTP/1.1", std::string("Range: ") + range + "\r\n");
    // 400: a control character is not allowed in a field value at all.
    EXPECT_TRUE(r.status == 200 || r.status == 206 || r.status == 416 || r.status == 500 || r.status == 400)
        << range << ": " << r.status;
    expectCors(r);
  }
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(FileServerTest, HeadCarriesTheHeadersOfGetWithoutBody) {
  for (const char* range : {"", "bytes=5-"}) {
    testing::HeaderList headers;
    // The empty string stands for a request without a Range field, so both the 200 and the 206
    // forms are compared. Fields missing from both replies compare equal as empty optionals.
    if (*range) headers.push_back({"Range", range});
    const HttpResponse g = s_client->request("GET", url("/sdk/bundle1/ten.bin"), headers);
    const HttpResponse h = s_client->request("HEAD", url("/sdk/bundle1/ten.bin"), headers);
    EXPECT_EQ(h.status, g.status);
    EXPECT_EQ(h.body, "");
    for (const char* name : {"content-type", "content-length", "content-range", "accept-ranges", "cache-control"})
      EXPECT_EQ(h.header(name), g.header(name)) << name << " " << range;
  }
}

TEST_F(FileServerTest, MethodsOtherThanGetAndHead) {
  // OPTIONS is answered without looking for a route: this path gets 204, although a GET for an
  // unknown path gets 404.
  const HttpResponse options = s_client->request("OPTIONS", url("/no/such/route"));
  EXPECT_EQ(options.status, 204u);
  EXPECT_EQ(options.body, "");
  expectCors(options);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    const HttpResponse r = s_client->request(method, url("/health"));
    EXPECT_EQ(r.status, 405u) << method;
    EXPECT_EQ(r.body, "") << method;
    expectCors(r);
  }
  const HttpResponse health = get("/health", {{"Range", "bytes=0-0"}});  // texts are never ranged
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "OK");
}

TEST_F(FileServerTest, MissingThingsHaveTheirOwnTexts) {
  // The decryption rows also fix the order of the checks. An absent or empty sid gives 400, then
  // an unknown session gives 403 even though file x does not exist either; a missing file is
  // reported only to a request with a live session, as the lines after the loop show.
  const std::tuple<const char*, unsigned, const char*> cases[] = {
      {"/sdk/bundle1/missing.js", 404, "SDK Asset Not Found"},
      {"/sdk/bundle1", 404, "SDK Asset Not Found"},  // a directory is not a file
      {"/static-sdk-assets/nope", 404, "File Not Found"},
      {"/projects/p/none.json", 404, "File Not Found"},
      {"/__global/none", 404, "File Not Found"},
      {"/downloaded-files/none", 404, "File Not Found"},
      {"/__custom/no/such/file", 404, "File Not Found"},
      {"/elsewhere", 404, "Not Found"},
      {"/sdk", 404, "Not Found"},
      {"/decrypt-audio", 400, "Missing sid or p"},
      {"/decrypt-audio?sid=&p=x", 400, "Missing sid or p"},
      {"/decrypt-audio?sid=unknown&p=x", 403, "No decryption session"},
  };
  for (const auto& [path, status, text] : cases) {
    const HttpResponse r = get(path);
    EXPECT_EQ(r.status, status) << path;
    EXPECT_EQ(r.body, text) << path;
    expectCors(r);
  }
  lumbra::testing::services().streams.putSession("missing-file", kKey, kIv);
  EXPECT_EQ(get("/decrypt-audio?sid=missing-file&p=none.mp3").body, "Encrypted file not found");
  lumbra::testing::services().streams.removeSession("missing-file");
}

TEST_F(FileServerTest, TraversalNeverLeavesTheArea) {
  // Each would reach secret.txt in the application's data directory, or a
  // private file in the home directory, if pieces were taken as they come.
  const char* paths[] = {
      "/static-sdk-assets/../secret.txt",
      "/static-sdk-assets/%2e%2e/secret.txt",
      "/static-sdk-assets/%2E%2E%2fsecret.txt",
      "/sdk/bundle1/..%2f..%2fsecret.txt",
      "/projects/..%2fsecret.txt",
      "/__global/%2e%2e/secret.txt",
      "/downloaded-files/%2e%2e/secret.txt",
      "/downloaded-files/./../secret.txt",
      "/sdk/%2e/%2e%2e/secret.txt",
      "/sdk/bundle1/ten.bin%00.html",
      "/__custom/%2e%2e/%2e%2e/etc/passwd",
      "/__custom/etc/passwd",
      "/sdk/bundle1/escape.txt",  // a symbolic link out of the area
  };
  for (const char* path : paths) {
    // Sent raw so the dot segments reach the server as they stand here. The refusal may take any
    // status other than 200, and the body must hold neither the marker text nor "root:", which
    // would show that /etc/passwd was read.
    const HttpResponse r = raw(std::string("GET ") + path + " HTTP/1.1");
    EXPECT_NE(r.status, 200u) << path;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
  }
  EXPECT_EQ(get("/sdk/bundle1/alias.bin").body, "0123456789");  // a link that stays inside is fine
  const std::string home = fs::path(g_get_home_dir()).relative_path().string();
  // The file was written during set-up, so this 404 comes from the path being refused and not from
  // a missing file.
  EXPECT_EQ(get("/__custom/" + home + "/private/secret.txt").status, 404u);
}

TEST_F(FileServerTest, CustomPathsServeFilesTheShellHandsOut) {
  const std::string file = (tempDir() / "custom/clip.mp3").string();
  // The path is absolute, so the two forms differ by a doubled slash after "/__custom". Both must
  // name the same file.
  for (const std::string& path : {"/__custom" + file, "/__custom/" + file}) {
    const HttpResponse r = get(path);
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_EQ(r.body, "custom-mp3");
    EXPECT_EQ(r.header("content-type"), "audio/mpeg");
  }
}

TEST_F(FileServerTest, TheLearnersFilesAreServedSandboxedAndNeverSniffed) {
  writeFile(downloaded("course/attachment.html"), "<script>AppHost</script>");
  writeFile(tempDir() / "custom/page.html", "<script>AppHost</script>");
  const std::string custom = "/__custom" + (tempDir() / "custom/page.html").string();
  // The list includes a missing file and a refused session on purpose: the two fields belong to
  // the route and must be present on 404 and 403 replies as well, for GET and HEAD alike.
  for (const std::string& path : {std::string("/downloaded-files/course/attachment.html"), custom,
                                  std::string("/downloaded-files/course/missing.html"),
                                  std::string("/decrypt-audio?sid=none&p=course/attachment.html")}) {
    for (const char* method : {"GET", "HEAD"}) {
      const HttpResponse r = raw(std::string(method) + " " + path + " HTTP/1.1");
      EXPECT_EQ(r.header("content-security-policy"), "sandbox") << method << " " << path;
      EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << method << " " << path;
    }
  }
  EXPECT_EQ(get("/downloaded-files/course/attachment.html").header("content-type"), "text/html; charset=utf-8");
  // The application's own pages are unchanged.
  const HttpResponse bundle = get("/sdk/bundle1/index.html");
  EXPECT_EQ(bundle.header("content-security-policy"), std::nullopt);
  EXPECT_EQ(bundle.header("x-content-type-options"), std::nullopt);
}

TEST_F(FileServerTest, DownloadedFilesFallBackToTheAreaWhileARootIsSet) {
  const fs::path root = fs::path(g_get_home_dir()) / "chosen-root";
  writeFile(root / "dl/new.txt", "in-root");
  setDownloadRoot(root);
  EXPECT_EQ(get("/downloaded-files/dl/new.txt").body, "in-root");
  EXPECT_EQ(get("/downloaded-files/dl/notes.txt").body, "downloaded");  // only in the area directory
  // The home directory is otherwise closed to "/__custom", as the traversal test shows; a file
  // there becomes reachable while its directory is the chosen download root.
  EXPECT_EQ(get("/__custom" + (root / "dl/new.txt").string()).body, "in-root");
  setDownloadRoot(std::nullopt);
  EXPECT_EQ(get("/downloaded-files/dl/new.txt").status, 404u);
}

class SharedServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { FileServerTest::tearDownShared(); }
};
// Registered while static objects are initialised, before the tests run. GoogleTest takes
// ownership of the environment and calls its TearDown after the last test, so the server survives
// until both suites that use it have finished.
[[maybe_unused]] const auto* const kSharedServer = ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

class DecryptAudioTest : public FileServerTest {
 protected:
  // The session is put back before each test, so one that removes "s1" itself does not disturb the
  // next. TearDown then removes it a second time after such a test.
  void SetUp() override { lumbra::testing::services().streams.putSession("s1", kKey, kIv); }
  void TearDown() override { lumbra::testing::services().streams.removeSession("s1"); }
  // Encrypts plaintext into the downloaded-files area; returns its p value.
  static std::string store(const std::string& name, const std::string& plaintext) {
    // Returns the path relative to the downloaded-files area, which is the form the p parameter
    // takes. The write goes to the area itself, so these tests expect no other download root to be
    // active.
    writeFile(downloaded("audio/" + name), aesCtr(plaintext, kKey, kIv));
    return "audio/" + name;
  }
};

TEST_F(DecryptAudioTest, DecryptsRangesFromTheBlockBoundary) {
  // Three bytes plus 997 make exactly 1000, so the last valid position is 999. The "ID3" prefix is
  // what makes the expected type audio/mpeg.
  const std::string plain = "ID3" + randomBytes(997, 3);
  const std::string p = store("track.bin", plain);
  const std::string path = "/decrypt-audio?sid=s1&p=" + p;

  const HttpResponse whole = get(path);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, plain);
  EXPECT_EQ(whole.header("content-type"), "audio/mpeg");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  expectCors(whole);

  // Byte 17 sits one byte into the second block: decryption starts at 16.
  const HttpResponse from17 = get(path, {{"Range", "bytes=17-99"}});
  EXPECT_EQ(from17.status, 206u);
  EXPECT_EQ(from17.header("content-range"), "bytes 17-99/1000");
  EXPECT_EQ(from17.header("content-length"), "83");
  EXPECT_EQ(from17.body, plain.substr(17, 83));

  // Positions 15 and 999 cover the end of a block and the last byte. Several ranges in one header
  // are ignored here and the whole track is sent, whereas plain files answer 416.
  const RangeCase cases[] = {
      {"", "bytes=17-", 206, "bytes 17-999/1000", plain.substr(17)},
      {"", "bytes=0-15", 206, "bytes 0-15/1000", plain.substr(0, 16)},
      {"", "bytes=999-", 206, "bytes 999-999/1000", plain.substr(999)},
      {"", "bytes=0-1,4-5", 200, nullptr, plain},
      {"", "bytes=a-5", 416, "bytes */1000", ""},
      {"", "bytes=0-1000", 416, "bytes */1000", ""},
      {"", "bytes=1000-", 416, "bytes */1000", ""},
      {"", "items=1-2", 200, nullptr, plain},
  };
  for (const auto& c : cases) {
    const HttpResponse r = get(path, {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("content-range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt)
        << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
  }
  const HttpResponse head = s_client->request("HEAD", url(path), {{"Range", "bytes=17-99"}});
  EXPECT_EQ(head.status, 206u);
  EXPECT_EQ(head.header("content-length"), "83");
  EXPECT_EQ(head.body, "");
}

TEST_F(DecryptAudioTest, SniffsTheDecryptedPrefix) {
  // Prefixes containing zero bytes need an explicit length, or the string would stop at the first
  // one. The first literal is split because the f of "ftyp" is a hex digit and would be taken into
  // the \x20 escape. Content that matches no signature falls back to audio/mp4.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\0\0\0\x20"
                   "ftypM4A isom",
                   16),
       "audio/mp4"},
      {"ID3\x04" + std::string(12, '\0'), "audio/mpeg"},
      {"\xFF\xFB\x90\x64" + std::string(12, '\0'), "audio/mpeg"},
      {"OggS" + std::string(12, '\0'), "audio/ogg"},
      {std::string("RIFF\x24\0\0\0WAVEfmt \0\0\0\0", 20), "audio/wav"},
      {"something else entirely", "audio/mp4"},
      {"ID3short", "audio/mp4"},  // under 12 bytes: not looked at
  };
  int i = 0;
  for (const auto& [plain, type] : cases) {
    const std::string p = store("sniff" + std::to_string(i++) + ".bin", plain);
    const HttpResponse r = get("/decrypt-audio?sid=s1&p=" + p);
    EXPECT_EQ(r.header("content-type"), type) << type;
    EXPECT_EQ(r.body, plain);
  }
}

TEST_F(DecryptAudioTest, RemovingTheSessionMidStreamFinishesTheStreamAndRefusesNewOnes) {
  const std::string plain = randomBytes(2 << 20, 11);
  const std::string p = store("long.bin", plain);
  auto stream = s_client->open("GET", url("/decrypt-audio?sid=s1&p=" + p));
  ASSERT_EQ(stream->head().status, 200u);
  std::string body = stream->read(64 * 1024);
  // Only 64 KiB of the 2 MiB track has been read at this point. The rest must still arrive
  // decrypted, so an answer under way may not depend on looking the session up again; the removal
  // shows only in the 403 for the next request.
  lumbra::testing::services().streams.removeSession("s1");
  body += stream->readAll();
  EXPECT_EQ(body.size(), plain.size());
  EXPECT_TRUE(body == plain);
  EXPECT_EQ(get("/decrypt-audio?sid=s1&p=" + p).status, 403u);
}

TEST_F(DecryptAudioTest, AClientLeavingMidStreamFreesFileAndDecryptor) {
  const std::string p = store("abandoned.bin", randomBytes(4 << 20, 5));
  auto stream = s_client->open("GET", url("/decrypt-audio?sid=s1&p=" + p));
  ASSERT_EQ(stream->head().status, 200u);
  EXPECT_EQ(stream->read(32 * 1024).size(), 32u * 1024);
  EXPECT_GE(FileBodyStream::openCount(), 1u);
  stream->abort();
  // The count drops on the server's side once it notices the closed connection, so it is polled.
  // It must come down to zero, which means a stream left open by another test would fail this one
  // too.
  EXPECT_TRUE(eventually([] { return FileBodyStream::openCount() == 0; }));
  EXPECT_TRUE(
      eventually([] { return s_log->contains(LogLevel::Info, std::regex("^decrypt-audio stream ended early: .+")); }));

  auto plainStream = s_client->open("GET", url("/sdk/bundle1/big%20file.mp4"));
  EXPECT_EQ(plainStream->read(1024).size(), 1024u);
  plainStream->abort();
  EXPECT_TRUE(eventually([] { return FileBodyStream::openCount() == 0; }));
}

TEST_F(DecryptAudioTest, AFileFailingMidStreamEndsTheConnection) {
  const std::string p = store("shrinking.bin", randomBytes(8 << 20, 9));
  auto stream = s_client->open("GET", url("/decrypt-audio?sid=s1&p=" + p));
  ASSERT_EQ(stream->head().status, 200u);
  EXPECT_EQ(stream->read(16 * 1024).size(), 16u * 1024);
  // Cuts the file from 8 MiB to 1 MiB while it is being sent. The 200 and the length have already
  // gone out, so the failure can no longer become a 500, and the server can only end the
  // connection early.
  fs::resize_file(downloaded(p), 1 << 20);  // the rest of the promised body is gone
  std::string rest;
  try {
    rest = stream->readAll();
  } catch (const std::exception&) {
    // libsoup reports the cut-off body as an error; either way it is short.
  }
  // If readAll throws, rest stays empty and the sum is just the first 16 KiB. In either case the
  // total must fall short of the 8 MiB that was promised.
  EXPECT_LT(16u * 1024 + rest.size(), 8u << 20);
  EXPECT_TRUE(eventually(
      [] { return s_log->contains(LogLevel::Info, std::regex("^decrypt-audio stream ended early: File ended")); }));
  EXPECT_TRUE(eventually([] { return FileBodyStream::openCount() == 0; }));
  EXPECT_EQ(get("/health").body, "OK");
}

// Plain TCP connections that never say anything.
class IdleSockets {
 public:
  // Connects count sockets over loopback and keeps those that succeeded, so callers that need the
  // full number check size(). No TLS bytes are sent, which leaves the server waiting for a
  // handshake.
  IdleSockets(int port, int count) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        m_fds.push_back(fd);
      else
        ::close(fd);
    }
  }
  ~IdleSockets() {
    for (int fd : m_fds) ::close(fd);
  }
  std::size_t size() const { return m_fds.size(); }
  // Sockets the server has closed (reading gives end of file).
  std::size_t closedByServer() const {
    std::size_t closed = 0;
    for (int fd : m_fds) {
      pollfd p{fd, POLLIN, 0};
      char c;
      // Neither call blocks. End of file stays readable, so a closed socket is counted again on
      // later calls and the result is a running total. A connection that ends in an error instead
      // makes recv return -1 and is not counted.
      if (::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
    }
    return closed;
  }

 private:
  std::vector<int> m_fds;
};

// The identity file lies in the data directory, which "/__custom/" serves to
// any local process: the server's own key must not leave by that way, nor by
// another name of the same file.
TEST(FileServerIdentity, NeverServesItsOwnKeyFile) {
  auto& storage = lumbra::testing::services().storage;
  async::runUntilDone(storage.init());
  const fs::path keyFile = storage.root() / LocalIdentity::kFileName;
  {
    const auto& given = lumbra::testing::testIdentity();
    std::ofstream(keyFile, std::ios::trunc) << given.certificatePem() << given.privateKeyPem();
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  }
  const LocalIdentity identity = LocalIdentity::loadOrCreate(storage.root());
  // Makes sure the identity really came from the file just written; otherwise the 404 checks below
  // would say nothing about the key the server is using.
  ASSERT_EQ(identity.source(), LocalIdentity::Source::Stored);
  ASSERT_EQ(identity.file(), keyFile);
  const fs::path otherName = tempDir() / "identity-link.pem";
  fs::remove(otherName);
  // A hard link is a second name for the same inode, with nothing in its path that points back to
  // the original. Comparing path names would therefore miss it. A leftover link is removed first
  // because creating one over an existing name fails.
  fs::create_hard_link(keyFile, otherName);
  writeFile(storage.root() / "neighbour.txt", "served");

  FileServer::Options options;
  options.threads = 1;
  options.logSink = [](LogLevel, std::string) {};
  FileServer server(sources(), identity, options);
  async::runUntilDone(server.start());
  SoupTestClient client;
  // A file beside the key is served, which proves that the route reaches this directory and that
  // the 404s below concern the key file alone.
  EXPECT_EQ(client.get(*server.baseUrl() + "/__custom" + (storage.root() / "neighbour.txt").string()).body, "served");
  for (const fs::path& path : {keyFile, otherName}) {
    const HttpResponse r = client.get(*server.baseUrl() + "/__custom" + path.string());
    EXPECT_EQ(r.status, 404u) << path;
    EXPECT_EQ(r.body.find("PRIVATE KEY"), std::string::npos) << path;
  }
  fs::remove(otherName);
}

TEST(FileServerConnections, ThousandsOfIdleClientsDoNotLockOthersOut) {
  async::runUntilDone(lumbra::testing::services().storage.init());
  FileServer::Options options;
  options.threads = 2;
  options.maxConnections = 64;
  options.logSink = [](LogLevel, std::string) {};
  FileServer server(sources(), lumbra::testing::testIdentity(), options);
  const int port = async::runUntilDone(server.start());
  IdleSockets idle(port, 2000);
  ASSERT_EQ(idle.size(), 2000u);
  // With 2000 silent connections and a limit of 64, at least 1936 must be closed by the server.
  // The new client must then get in although idle sockets still fill the table.
  EXPECT_TRUE(eventually([&] { return idle.closedByServer() >= 2000 - 64; }));
  SoupTestClient client;
  const HttpResponse r = client.get(*server.baseUrl() + "/health");
  EXPECT_EQ(r.status, 200u);
  EXPECT_LE(server.connectionCount(), 64u + 2u);
}

TEST(FileServerConnections, IdleConnectionsTimeOut) {
  async::runUntilDone(lumbra::testing::services().storage.init());
  FileServer::Options options;
  options.threads = 1;
  options.idleTimeout = std::chrono::seconds(1);
  options.logSink = [](LogLevel, std::string) {};
  FileServer server(sources(), lumbra::testing::testIdentity(), options);
  // Declared after the server, so the sockets are destroyed first. They stay open during the
  // checks, which means the closing seen here is the server's doing after its one-second limit.
  IdleSockets idle(async::runUntilDone(server.start()), 3);
  EXPECT_TRUE(eventually([&] { return idle.closedByServer() == 3; }));
  EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; }));
  // Also one that was kept alive after a request.
  SoupTestClient client;
  // The client object lives until the end of the test, so its connection is not dropped by leaving
  // scope; the count has to reach zero while it still exists.
  EXPECT_EQ(client.get(*server.baseUrl() + "/health").status, 200u);
  EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; }));
}

}  // namespace
}  // namespace lumbra
namespace lumbra {
namespace {
// Counts the entries of /proc/self/fd, which exists on Linux. The directory being listed has a
// descriptor of its own that is counted as well, but it appears in both readings and cancels out
// in the comparison.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(FileServerConnections, ClosedConnectionsAreReleased) {
  async::runUntilDone(lumbra::testing::services().storage.init());
  FileServer::Options options;
  options.threads = 2;
  options.logSink = [](LogLevel, std::string) {};
  FileServer server(sources(), lumbra::testing::testIdentity(), options);
  async::runUntilDone(server.start());
  // Taken after the start, so the server's own descriptors are part of the baseline. Each of the
  // five clients makes three requests and is destroyed at the end of its turn, after which nothing
  // above this number may remain open.
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 5; ++i) {
    SoupTestClient client;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(client.get(*server.baseUrl() + "/health").status, 200u);
  }
  EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; })) << server.connectionCount();
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; })) << openDescriptors() << " vs " << before;
}
}  // namespace
}  // namespace lumbra
