// Clients that hold on and send little or nothing: they never delay anyone
// else, and each is let go by its own deadline. Past the connection limit the
// least recently used idle connection makes room, and when none is idle the
// newcomer is told 503.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/server/cors_headers.h"
#include "support/raw_socket.h"
#include "support/tls_test_client.h"
#include "support/transport_fixture.h"

namespace lumbra::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A record header announcing a 16 KiB handshake record, and a few bytes of
// it: the server waits for the rest.
const std::string kGarbageRecord("\x16\x03\x01\x40\x00garbage", 12);

class HttpsStallTest : public TransportFixture {
 protected:
  void SetUp() override {
    handler->on("/health", [](const HttpRequest&) { return textAnswer(200, "OK"); });
    handler->on("/huge", [this](const HttpRequest&) { return streamed(std::uint64_t{1} << 30); });
  }

  std::vector<std::unique_ptr<RawSocket>> open(std::size_t n, const std::string& firstBytes) {
    std::vector<std::unique_ptr<RawSocket>> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(std::make_unique<RawSocket>(port));
      if (!firstBytes.empty()) out.back()->send(firstBytes);
    }
    return out;
  }
};

TEST_F(HttpsStallTest, StalledHandshakesAndSilentClientsDelayNoOne) {
  HttpsServer::Options options;
  options.threads = 1;  // the hardest case: everyone on one thread
  options.maxConnections = 1000;
  options.deadlines.handshake = 60s;
  options.deadlines.idle = 120s;
  startServer(options);
  const std::string hello = tlsClientHello();
  auto hellos = open(100, hello);
  auto garbage = open(100, kGarbageRecord);
  auto silent = open(100, "");
  auto tricklers = open(100, std::string(1, '\x16'));
  ASSERT_TRUE(waitForConnections(400));

  // Nothing the stalled clients hold is released before their deadlines, a
  // minute away: answers that came at all came past them.
  const auto started = Clock::now();
  for (int i = 0; i < 20; ++i) {
    for (auto& t : tricklers) t->send(std::string(1, '\x03'));
    TlsTestClient client(port);
    EXPECT_EQ(client.get("/health").body, "OK");
  }
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_TRUE(waitForConnections(400));
}

TEST_F(HttpsStallTest, AStalledHandshakeIsClosedAtItsDeadlineWhileASilentClientWaitsForTheIdleLimit) {
  HttpsServer::Options options;
  options.deadlines.handshake = 200ms;
  options.deadlines.idle = 3000ms;
  startServer(options);
  RawSocket hello(port), garbage(port), trickler(port), silent(port);
  hello.send(tlsClientHello());
  garbage.send(kGarbageRecord);
  trickler.send(std::string(1, '\x16'));
  const auto started = Clock::now();
  EXPECT_TRUE(hello.closedWithin(5s));
  EXPECT_TRUE(garbage.closedWithin(5s));
  for (int i = 0; i < 3 && !trickler.closedWithin(100ms); ++i) trickler.send(std::string(1, '\x03'));
  EXPECT_TRUE(trickler.closedWithin(5s));
  // A socket that has sent nothing holds no TLS state and may be a client
  // that opened it ahead of time: it is idle, not stalled.
  ASSERT_LT(Clock::now() - started, 2500ms);
  EXPECT_FALSE(silent.closedWithin(100ms));
  EXPECT_TRUE(silent.closedWithin(5s));
  EXPECT_TRUE(waitForConnections(0));
}

TEST_F(HttpsStallTest, IdleKeptAliveConnectionsCloseAndActiveOnesStay) {
  HttpsServer::Options options;
  options.deadlines.idle = 1000ms;
  startServer(options);
  TlsTestClient idle(port);
  TlsTestClient active(port);
  ASSERT_EQ(idle.get("/health").status, 200u);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(active.get("/health").status, 200u) << "request " << i;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(idle.readUntilClosed().second);
  EXPECT_EQ(active.get("/health").status, 200u);
}

TEST_F(HttpsStallTest, ARequestHeadTrickledInIsClosedAtTheIdleLimit) {
  HttpsServer::Options options;
  options.deadlines.idle = 400ms;
  startServer(options);
  TlsTestClient client(port);
  client.send("GET /health HTTP/1.1\r\n");
  // One byte every 100 ms keeps the connection busy but not alive.
  const auto started = Clock::now();
  bool sent = true;
  while (sent && Clock::now() - started < 5s) {
    try {
      client.send("X");
    } catch (const std::runtime_error&) {
      sent = false;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(sent) << "still open after 5 s";
  EXPECT_TRUE(waitForConnections(0));
}

TEST_F(HttpsStallTest, ARequestWhoseBodyComesSlowlyIsAnsweredAfterItsConnectionWentQuiet) {
  handler->on("/echo", [](const HttpRequest& r) {
    return textAnswer(200, std::string(r.method()) + " " + std::string(r.target()) + " " +
                               std::string(r.header("x-tag").value_or("-")));
  });
  startServer();
  TlsTestClient client(port);
  client.send("POST /echo?q=1 HTTP/1.1\r\nHost: x\r\nX-Tag: kept\r\nContent-Length: 5\r\n\r\nhe");
  // Long enough for the server to count the connection as quiet and give
  // back what it holds only to be fast.
  std::this_thread::sleep_for(1600ms);
  client.send("llo");
  EXPECT_EQ(client.read().body, "POST /echo?q=1 kept");
  EXPECT_EQ(client.get("/health").body, "OK");
}

TEST_F(HttpsStallTest, AtTheLimitTheLeastRecentlyUsedIdleConnectionMakesRoom) {
  HttpsServer::Options options;
  options.threads = 1;
  options.maxConnections = 3;
  startServer(options);
  TlsTestClient first(port), second(port), third(port);
  for (auto* c : {&first, &second, &third}) ASSERT_EQ(c->get("/health").status, 200u);
  ASSERT_EQ(first.get("/health").status, 200u);  // second is now the least recently used
  TlsTestClient fourth(port);
  EXPECT_EQ(fourth.get("/health").status, 200u);
  EXPECT_TRUE(second.readUntilClosed().second);
  EXPECT_EQ(first.get("/health").status, 200u);
  EXPECT_EQ(third.get("/health").status, 200u);
  EXPECT_TRUE(waitForConnections(3));
}

TEST_F(HttpsStallTest, ASilentSocketIsIdleAndMakesRoomWhenItIsTheOldest) {
  HttpsServer::Options options;
  options.threads = 1;
  options.maxConnections = 3;
  startServer(options);
  RawSocket silent(port);
  ASSERT_TRUE(waitForConnections(1));
  TlsTestClient a(port), b(port);
  ASSERT_EQ(a.get("/health").status, 200u);
  ASSERT_EQ(b.get("/health").status, 200u);
  TlsTestClient c(port);
  EXPECT_EQ(c.get("/health").status, 200u);
  EXPECT_TRUE(silent.closedWithin(5s));
  EXPECT_EQ(a.get("/health").status, 200u);
  EXPECT_EQ(b.get("/health").status, 200u);
}

TEST_F(HttpsStallTest, AcceptingResumesOnceTheProcessHasDescriptorsAgain) {
  startServer();
  // Three client sockets made first; then every descriptor number below a
  // tight limit taken, so that the server has none left to accept with.
  std::vector<int> clients;
  clients.reserve(3);
  for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto deadline = Clock::now() + 5s;
  while (log.count("Accepting paused") == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GE(log.count("Accepting paused"), 1u);
  EXPECT_EQ(server->connectionCount(), 0u);

  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(waitForConnections(3));
  TlsTestClient client(port);
  EXPECT_EQ(client.get("/health").body, "OK");
  for (int fd : clients) ::close(fd);
}

TEST_F(HttpsStallTest, AtTheLimitWithNothingIdleANewcomerIsTold503) {
  HttpsServer::Options options;
  options.threads = 1;
  options.maxConnections = 2;
  startServer(options);
  // Two answers the clients do not read: both connections stay busy.
  TlsTestClient busy1(port), busy2(port);
  busy1.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  busy2.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  busy1.readBytes(100);
  busy2.readBytes(100);

  TlsTestClient newcomer(port);
  const Reply reply = newcomer.get("/health");
  EXPECT_EQ(reply.status, 503u);
  EXPECT_EQ(reply.body, "Service Unavailable");
  for (const auto& [name, value] : corsHeaders()) EXPECT_EQ(reply.header(name), value) << name;
  EXPECT_TRUE(newcomer.readUntilClosed().second);
}

}  // namespace
}  // namespace lumbra::testing
