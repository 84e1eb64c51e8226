// The file server against failing files and hostile clients: every answer
// ends (completed, answered 500 before its status line, or cut off after it),
// no client can keep others waiting, and only the user who runs the server is
// served. Each read of the test client gives up after a bound, so an answer
// that never ends fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/server/file_server.h"
#include "app/store/local_storage_service.h"
#include "support/raw_socket.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "support/tls_test_client.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Reply;
using testing::TlsTestClient;

RouterSources sources() { return {lumbra::testing::services().storage, lumbra::testing::services().streams}; }

// Collects what the server logs, from any thread.
class CapturedLog {
 public:
  ServerLogSink sink() {
    return [this](LogLevel level, std::string message) {
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(level, std::move(message));
    };
  }
  std::size_t count(LogLevel level, const std::regex& pattern) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [l, m] : m_lines)
      if (l == level && std::regex_search(m, pattern)) ++n;
    return n;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<LogLevel, std::string>> m_lines;
};

void writeFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string aesCtr(const std::string& data, const Bytes& key, const Bytes& iv) {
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
const Bytes kIv = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0xff};

void expectCors(const Reply& r) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("access-control-allow-headers"), "Range");
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(r.header("access-control-expose-headers"), "Accept-Ranges, Content-Length, Content-Range");
}

TlsTestClient::Settings within(std::chrono::milliseconds timeout) {
  TlsTestClient::Settings settings;
  settings.timeout = timeout;
  return settings;
}

// How one request on a fresh connection ended.
enum class Ending { Complete, CutOff, NeverEnded };

struct Outcome {
  Ending ending = Ending::NeverEnded;
  Reply reply;
};

Outcome fetch(int port, const std::string& target, std::chrono::milliseconds timeout,
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  Outcome outcome;
  try {
    TlsTestClient client(port, within(timeout));
    outcome.reply = client.request("GET", target, headers);
    outcome.ending = Ending::Complete;
  } catch (const std::runtime_error& e) {
    outcome.ending = std::string(e.what()).find("time-out") != std::string::npos ? Ending::NeverEnded : Ending::CutOff;
  }
  return outcome;
}

class FileServerHostileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    async::runUntilDone(lumbra::testing::services().crypto.init());
    auto& storage = lumbra::testing::services().storage;
    async::runUntilDone(storage.init());
    writeFile(storage.areaDir(StorageArea::StaticSdkAssets) / "b/ten.bin", "0123456789");
    s_log = new CapturedLog();
    FileServer::Options options;
    options.threads = 2;
    options.logSink = s_log->sink();
    s_server = new FileServer(sources(), lumbra::testing::testIdentity(), options);
    s_port = async::runUntilDone(s_server->start());
  }
  static void TearDownTestSuite() {
    delete s_server;
    delete s_log;
    s_server = nullptr;
    s_log = nullptr;
  }

  static fs::path downloaded(const std::string& rel) {
    return lumbra::testing::services().storage.areaDir(StorageArea::DownloadedFiles) / rel;
  }

  static inline CapturedLog* s_log = nullptr;
  static inline FileServer* s_server = nullptr;
  static inline int s_port = 0;
};

// A stream session whose key AES cannot take fails when the body is set
// up: that is before the status line, so it is a 500 like any other failure
// there, and the connection goes on.
TEST_F(FileServerHostileTest, AnUnusableSessionKeyIsAnsweredWithA500ThatEnds) {
  writeFile(downloaded("audio/odd-key.bin"), aesCtr(randomBytes(4096, 1), kKey, kIv));
  lumbra::testing::services().streams.putSession("odd-key", Bytes(5, 0x42), kIv);
  try {
    TlsTestClient client(s_port, within(5s));
    const Reply r = client.get("/decrypt-audio?sid=odd-key&p=audio/odd-key.bin");
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, "Internal Server Error");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    expectCors(r);
    EXPECT_EQ(client.get("/health").body, "OK");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  lumbra::testing::services().streams.removeSession("odd-key");
  EXPECT_EQ(s_log->count(LogLevel::Error, std::regex(R"(^Error handling /decrypt-audio \(\d+ms\): .+)")), 1u);
  EXPECT_EQ(s_log->count(LogLevel::Info, std::regex("^decrypt-audio stream ended early")), 0u);
}

// The session goes and comes back while requests arrive: each is answered
// 403 or gets the whole track, and none is left open.
TEST_F(FileServerHostileTest, SessionsDisposedDuringRequestsLeaveNoAnswerOpen) {
  const std::string plain = randomBytes(64 * 1024, 2);
  writeFile(downloaded("audio/race.bin"), aesCtr(plain, kKey, kIv));
  auto& streams = lumbra::testing::services().streams;
  std::atomic<bool> stop{false};
  std::thread flapper([&] {
    while (!stop) {
      streams.putSession("race", kKey, kIv);
      std::this_thread::yield();
      streams.removeSession("race");
      std::this_thread::yield();
    }
  });
  std::map<std::string, int> seen;
  int unfinished = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 101; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = fetch(s_port, "/decrypt-audio?sid=race&p=audio/race.bin", 2s);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    if (o.ending != Ending::Complete) {
      ++unfinished;
      continue;
    }
    ++seen[std::to_string(o.reply.status)];
    if (o.reply.status == 200) {
      EXPECT_TRUE(o.reply.body == plain);
    } else {
      EXPECT_EQ(o.reply.status, 403u);
      EXPECT_EQ(o.reply.body, "No decryption session");
    }
  }
  stop = true;
  flapper.join();
  streams.removeSession("race");
  EXPECT_EQ(unfinished, 0);
  for (const auto& [status, n] : seen) std::cout << status << ": " << n << "\n";
  std::cout << "slowest answer: " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
}

// A malformed escape in a route's rest is the router's failure like any
// other: 500, the CORS set, the route's own fields and the "Error handling"
// line.
TEST_F(FileServerHostileTest, AMalformedEscapeIsAnsweredByTheRouter) {
  for (const std::string path : {"/sdk/%zz", "/downloaded-files/a%2", "/__custom/%"}) {
    const Outcome o = fetch(s_port, path, 5s);
    ASSERT_EQ(o.ending, Ending::Complete) << path;
    EXPECT_EQ(o.reply.status, 500u) << path;
    EXPECT_EQ(o.reply.body, "Internal Server Error") << path;
    expectCors(o.reply);
    const bool untrusted = !path.starts_with("/sdk/");
    EXPECT_EQ(o.reply.header("content-security-policy"),
              untrusted ? std::optional<std::string>("sandbox") : std::nullopt)
        << path;
    EXPECT_EQ(o.reply.header("x-content-type-options"),
              untrusted ? std::optional<std::string>("nosniff") : std::nullopt)
        << path;
    const std::regex line("^Error handling " + path + R"( \(\d+ms\): .+)");
    EXPECT_EQ(s_log->count(LogLevel::Error, line), 1u) << path;
  }
}

// A plain file that shrinks and grows back while it is served: its first
// piece may fail (500), a later one may (the connection is cut), or it is
// served whole; no answer is left hanging.
TEST_F(FileServerHostileTest, AFileFailingAtAnyPieceNeverLeavesAnAnswerOpen) {
  const fs::path file = lumbra::testing::services().storage.areaDir(StorageArea::StaticSdkAssets) / "b/flicker.bin";
  const std::string content = randomBytes(256 * 1024, 3);
  writeFile(file, content);
  std::atomic<bool> stop{false};
  std::thread flicker([&] {
    while (!stop) {
      fs::resize_file(file, 0);
      std::ofstream(file, std::ios::binary | std::ios::in) << content;
    }
  });
  std::map<std::string, int> seen;
  int neverEnded = 0;
  for (int i = 0; i < 200; ++i) {
    const Outcome o = fetch(s_port, "/sdk/b/flicker.bin", 2s);
    switch (o.ending) {
      case Ending::NeverEnded: ++neverEnded; break;
      case Ending::CutOff: ++seen["cut off"]; break;
      case Ending::Complete:
        ++seen[std::to_string(o.reply.status)];
        if (o.reply.status == 500) expectCors(o.reply);
        break;
    }
  }
  stop = true;
  flicker.join();
  EXPECT_EQ(neverEnded, 0);
  for (const auto& [what, n] : seen) std::cout << what << ": " << n << "\n";
}

// Clients that send one ClientHello, or the start of a record that never
// completes, and then nothing: a fresh client is served all the same.
TEST_F(FileServerHostileTest, StalledHandshakesDelayNoOne) {
  const std::string hello = testing::tlsClientHello();
  std::string truncatedRecord("\x16\x03\x01\x40\x00", 5);
  truncatedRecord += randomBytes(100, 4);
  std::vector<std::unique_ptr<testing::RawSocket>> stalled;
  for (int i = 0; i < 300; ++i) {
    stalled.push_back(std::make_unique<testing::RawSocket>(s_port));
    stalled.back()->send(i % 2 ? hello : truncatedRecord);
  }
  std::this_thread::sleep_for(200ms);
  const auto started = std::chrono::steady_clock::now();
  const Outcome o = fetch(s_port, "/health", 10s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(o.ending, Ending::Complete);
  EXPECT_EQ(o.reply.body, "OK");
  std::cout << "/health beside 300 stalled handshakes: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// Heads past the limits get a status line and the CORS set, not a silent
// close.
TEST_F(FileServerHostileTest, OversizedHeadsAreAnswered431) {
  std::string manyRanges = "bytes=";
  for (int i = 0; i < 10'000; ++i) manyRanges += "1000-2000,";
  std::vector<std::pair<std::string, std::string>> manyFields;
  manyFields.reserve(150);
  for (int i = 0; i < 150; ++i) manyFields.emplace_back("X-Field-" + std::to_string(i), "v");
  const std::vector<std::vector<std::pair<std::string, std::string>>> heads{
      {{"Range", manyRanges}},
      {{"Range", "bytes=" + std::string(100'000, '7') + "-"}},
      manyFields,
  };
  for (const auto& headers : heads) {
    const Outcome o = fetch(s_port, "/sdk/b/ten.bin", 5s, headers);
    ASSERT_EQ(o.ending, Ending::Complete);
    EXPECT_EQ(o.reply.status, 431u);
    expectCors(o.reply);
  }
  EXPECT_EQ(fetch(s_port, "/sdk/b/ten.bin", 5s).reply.body, "0123456789");
}

// What a client of another user saw.
enum ChildOutcome { kClosedOnIt = 0, kGotBytes = 2, kNoAnswer = 3, kCannotConnect = 4, kCannotSwitchUser = 5 };

constexpr uid_t kNobody = 65534;

// In a forked child: only system calls from here on. Becomes `uid` and
// connects twice, each time sending a ClientHello.
[[noreturn]] void connectAs(uid_t uid, int port, const std::string& hello) {
  if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(kCannotSwitchUser);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(kCannotConnect);
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) ::_exit(kNoAnswer);
    char byte;
    if (::recv(fd, &byte, 1, 0) > 0) ::_exit(kGotBytes);  // a ServerHello: it was served
    ::close(fd);
  }
  ::_exit(kClosedOnIt);
}

TEST_F(FileServerHostileTest, AnotherUsersClientIsClosedOnBeforeTls) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid " << kNobody << ")";
  const std::string hello = testing::tlsClientHello();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) connectAs(kNobody, s_port, hello);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kClosedOnIt);
  EXPECT_EQ(s_log->count(LogLevel::Warn, std::regex("^Refused connections from user 65534")), 1u);
  EXPECT_EQ(fetch(s_port, "/health", 5s).reply.body, "OK");  // this user's own client
}

// A server of its own, with room for three connections on one thread.
class FileServerLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::runUntilDone(lumbra::testing::services().storage.init());
    writeFile(lumbra::testing::services().storage.areaDir(StorageArea::StaticSdkAssets) / "b/large.bin",
              std::string(8 << 20, 'x'));
    FileServer::Options options;
    options.threads = 1;
    options.maxConnections = 3;
    options.logSink = [](LogLevel, std::string) {};
    server = std::make_unique<FileServer>(sources(), lumbra::testing::testIdentity(), options);
    port = async::runUntilDone(server->start());
  }

  std::unique_ptr<FileServer> server;
  int port = 0;
};

TEST_F(FileServerLimitTest, PastTheLimitTheLeastRecentlyUsedIdleConnectionGoesFirst) {
  TlsTestClient first(port, within(5s)), second(port, within(5s)), third(port, within(5s));
  for (auto* c : {&first, &second, &third}) ASSERT_EQ(c->get("/health").body, "OK");
  ASSERT_EQ(first.get("/health").body, "OK");  // now the second is the least recently used
  TlsTestClient fourth(port, within(5s));
  EXPECT_EQ(fourth.get("/health").body, "OK");
  EXPECT_TRUE(second.readUntilClosed().second);
  EXPECT_EQ(first.get("/health").body, "OK");
  EXPECT_EQ(third.get("/health").body, "OK");
}

TEST_F(FileServerLimitTest, WithNothingIdleToCloseANewClientIsAnswered503) {
  // Three answers the clients do not read: none of the connections is idle.
  std::vector<std::unique_ptr<TlsTestClient>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<TlsTestClient>(port, within(5s)));
    busy.back()->send("GET /sdk/b/large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(busy.back()->readBytes(12), "HTTP/1.1 200");
  }
  const Outcome o = fetch(port, "/health", 5s);
  ASSERT_EQ(o.ending, Ending::Complete);
  EXPECT_EQ(o.reply.status, 503u);
  expectCors(o.reply);
}

}  // namespace
}  // namespace lumbra
