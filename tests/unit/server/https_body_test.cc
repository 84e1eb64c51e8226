// Streamed bodies: pulled piece by piece as the client reads, byte-exact,
// and ended honestly. A source that fails before the status line went out
// gets its client a 500; one that fails later, or whose client leaves or
// stops reading, closes the connection and is told why.
#include <thread>

#include <gtest/gtest.h>

#include "app/server/cors_headers.h"
#include "support/tls_test_client.h"
#include "support/transport_fixture.h"

namespace lumbra::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The routes are registered here but the server is not started, so each test calls startServer()
// itself and the idle test can pass its own options. Tests look at both ends: the client checks
// the bytes and the close, while the probe tells how many sources are alive, how much they
// produced and why a body was cut short.
class HttpsBodyTest : public TransportFixture {
 protected:
  void SetUp() override {
    handler->on("/big", [this](const HttpRequest&) { return streamed(5 * kMiB); });
    handler->on("/huge", [this](const HttpRequest&) { return streamed(512 * kMiB); });
    handler->on("/fail-first", [this](const HttpRequest&) { return streamed(kMiB, 0); });
    // Offset 100 lies inside the first 64 KiB piece, so the read fails before there is a whole
    // piece to send, and the client still gets a 500.
    handler->on("/fail-inside-first", [this](const HttpRequest&) { return streamed(kMiB, 100); });
    // 300,000 / 65,536 is about 4.6, so four pieces succeed and the fifth fails, after the 200 has
    // gone out.
    handler->on("/fail-later", [this](const HttpRequest&) { return streamed(kMiB, 300'000); });
    handler->on("/hello", [](const HttpRequest&) { return textAnswer(200, "hello"); });
  }
};

TEST_F(HttpsBodyTest, StreamsALargeBodyByteForByteAndReleasesItsSource) {
  startServer();
  TlsTestClient client(port);
  const Reply reply = client.get("/big");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-length"), std::to_string(5 * kMiB));
  ASSERT_EQ(reply.body.size(), 5 * kMiB);
  // Compared with == inside EXPECT_TRUE so that a mismatch does not print two 5 MiB strings.
  EXPECT_TRUE(reply.body == patternBytes(0, 5 * kMiB));
  // The client can hold the last byte before the server has let go of the source, hence a wait and
  // not a single look at the count.
  EXPECT_TRUE(probe->waitUntilNoneAlive());
  // An ending is recorded only for a body that was cut short; one sent in full leaves the list
  // empty.
  EXPECT_TRUE(probe->endings().empty());
  EXPECT_EQ(client.get("/hello").body, "hello");
}

TEST_F(HttpsBodyTest, AFirstPieceThatCannotBeReadIsAnswered500) {
  startServer();
  TlsTestClient client(port);
  struct Case {
    const char* target;
    const char* error;
  };
  std::size_t n = 0;
  for (const auto& k :
       {Case{"/fail-first", "disk read failed at 0"}, Case{"/fail-inside-first", "disk read failed at 100"}}) {
    const Reply reply = client.get(k.target);
    EXPECT_EQ(reply.status, 500u) << k.target;
    EXPECT_EQ(reply.body, "Internal Server Error");
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    for (const auto& [name, value] : corsHeaders()) EXPECT_EQ(reply.header(name), value) << name;
    // Failures accumulate in the handler over the loop, so the first round waits for one and the
    // second for two, and back() is the one just caused.
    const auto failures = handler->waitForFailures(++n);
    ASSERT_EQ(failures.size(), n);
    EXPECT_EQ(failures.back().path, k.target);
    EXPECT_EQ(failures.back().error, k.error);
  }
  EXPECT_TRUE(probe->waitUntilNoneAlive());
  EXPECT_TRUE(probe->endings().empty());  // nothing of theirs went out
  EXPECT_EQ(client.get("/hello").body, "hello");
}

TEST_F(HttpsBodyTest, ALaterPieceThatFailsClosesTheConnectionAndSaysWhy) {
  startServer();
  TlsTestClient client(port);
  // Sent raw and read until the close, because this body never reaches its declared length and
  // cannot be read as a complete reply.
  client.send("GET /fail-later HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto [bytes, closed] = client.readUntilClosed();
  EXPECT_TRUE(closed);
  const auto headEnd = bytes.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = bytes.substr(0, headEnd);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 1048576"), std::string::npos) << head;
  // Four whole 64 KiB pieces went out before the one that failed.
  const std::string body = bytes.substr(headEnd + 4);
  // The failing offset lies in the fifth piece, which starts at 262,144. The 37,856 good bytes
  // before the failure are not sent either: a piece goes out whole or not at all.
  EXPECT_EQ(body.size(), 4 * 64 * 1024u);
  EXPECT_TRUE(body == patternBytes(0, body.size()));
  EXPECT_EQ(probe->waitForEndings(1), std::vector<std::string>{"disk read failed at 300000"});
  EXPECT_TRUE(probe->waitUntilNoneAlive());
  // Once the head is out, the failure is reported to the source as its ending and not to the
  // handler as a failed request.
  EXPECT_TRUE(handler->failures().empty());
}

TEST_F(HttpsBodyTest, AClientThatLeavesInTheMiddleIsReported) {
  startServer();
  {
    // The inner scope destroys the client after 200,000 of 512 MiB, and that is the departure the
    // server has to notice.
    TlsTestClient client(port);
    client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
    client.readBytes(200'000);
  }
  const auto endings = probe->waitForEndings(1);
  ASSERT_EQ(endings.size(), 1u);
  // rfind with position 0 is a prefix test, so the rest of the message may vary.
  EXPECT_EQ(endings[0].rfind("the client went away", 0), 0u) << endings[0];
  EXPECT_TRUE(probe->waitUntilNoneAlive());
  EXPECT_TRUE(waitForConnections(0));
}

TEST_F(HttpsBodyTest, TheBodyIsReadOnlyAsFastAsTheClientTakesIt) {
  startServer();
  TlsTestClient client(port);
  client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  client.readBytes(1000);
  // Gives a server that does not hold back the time to run far ahead; without the pause a low
  // count would prove nothing.
  std::this_thread::sleep_for(300ms);
  // What the socket buffers hold, and a piece: nowhere near 512 MiB.
  const std::uint64_t stalled = probe->produced();
  EXPECT_LT(stalled, 48 * kMiB);
  // 64 MiB is more than the 48 MiB that could have been produced so far, so this read cannot be
  // served from buffers alone and the source has to resume.
  client.readBytes(64 * kMiB);
  EXPECT_GT(probe->produced(), stalled);
  EXPECT_LT(probe->produced(), 64 * kMiB + 48 * kMiB);
}

TEST_F(HttpsBodyTest, StoppingTheServerEndsTheBodiesInFlight) {
  startServer();
  TlsTestClient client(port);
  client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  client.readBytes(1000);
  server->stop();
  EXPECT_EQ(probe->waitForEndings(1), std::vector<std::string>{"the server is stopping"});
  // Checked once, without waiting: by the time the ending is reported after stop(), the source
  // must already be gone.
  EXPECT_EQ(probe->alive(), 0);
}

TEST_F(HttpsBodyTest, AClientThatStopsReadingIsClosedAfterTheIdleLimit) {
  HttpsServer::Options options;
  options.deadlines.idle = 300ms;
  startServer(options);
  TlsTestClient client(port);
  client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
  // The client stays open in scope but reads no further, so the ending must come from the idle
  // limit and not from a lost connection.
  client.readBytes(1000);
  EXPECT_EQ(probe->waitForEndings(1),
            std::vector<std::string>{"the client stopped reading for longer than the idle limit"});
  EXPECT_TRUE(probe->waitUntilNoneAlive());
}

}  // namespace
}  // namespace lumbra::testing
