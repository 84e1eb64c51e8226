// Requests the transport refuses, and how: every refusal is a complete
// answer with a status line, the server's own headers (the CORS set) and the
// reason as text, after which the connection ends, never a silent close.
#include <gtest/gtest.h>

#include "app/server/cors_headers.h"
#include "support/tls_test_client.h"
#include "support/transport_fixture.h"

namespace lumbra::testing {
namespace {

// Puts the separator before every piece but the first, so ("ab", 3, ",") gives "ab,ab,ab" and n =
// 0 gives an empty string. The range case below gets 10,000 * 11 + 9,999 = 119,999 characters this
// way, well over 64 KiB.
std::string repeat(std::string_view piece, std::size_t n, std::string_view separator = "") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += separator;
    out += piece;
  }
  return out;
}

// Builds n header lines with distinct names, X-Field-0 up to X-Field-(n-1). Each ends in CRLF, but
// the blank line that closes the head is left to the caller.
std::string fields(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "X-Field-" + std::to_string(i) + ": v\r\n";
  return out;
}

// The server is already running with default options when a test body begins, so the tests only
// open clients.
class HttpsLimitsTest : public TransportFixture {
 protected:
  void SetUp() override {
    handler->on("/hello", [](const HttpRequest&) { return textAnswer(200, "hello"); });
    startServer();
  }
};

TEST_F(HttpsLimitsTest, RefusesOversizedAndMalformedRequestsWithACompleteAnswer) {
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
    const char* reason;
  };
  // The cases separate the size limit from the count limit. 101 short fields are under 2 KB, and
  // ten thousand "a: b" lines are 60,000 bytes, still below 64 KiB, so both are refused for their
  // number. The two 413 cases send no body bytes at all: the announced size is enough, 100000 in
  // decimal or 186a0 in hex, which is the same number.
  const Case cases[] = {
      {"a 100,000-digit range",
       "GET /hello HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::string(100'000, '1') + "-\r\n\r\n", 431,
       "Request Header Fields Too Large"},
      {"10,000 ranges",
       "GET /hello HTTP/1.1\r\nHost: x\r\nRange: bytes=" + repeat("10000-20000", 10'000, ",") + "\r\n\r\n", 431,
       "Request Header Fields Too Large"},
      {"a request line over the limit", "GET /" + std::string(70'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431,
       "Request Header Fields Too Large"},
      {"101 fields", "GET /hello HTTP/1.1\r\n" + fields(101) + "\r\n", 431, "Request Header Fields Too Large"},
      {"ten thousand tiny fields", "GET /hello HTTP/1.1\r\n" + repeat("a: b\r\n", 10'000) + "\r\n", 431,
       "Request Header Fields Too Large"},
      {"no version", "GET /hello\r\n\r\n", 400, "Bad Request"},
      {"a field without a colon", "GET /hello HTTP/1.1\r\nHost x\r\n\r\n", 400, "Bad Request"},
      {"a content-length that is no number", "GET /hello HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, "Bad Request"},
      {"binary noise", std::string("\x01\x02\x03 nonsense\r\n\r\n"), 400, "Bad Request"},
      {"a body over the limit", "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", 413,
       "Payload Too Large"},
      {"a chunk over the limit", "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n", 413,
       "Payload Too Large"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new client for each case, since every refusal ends its connection.
    TlsTestClient client(port);
    client.send(k.request);
    const Reply reply = client.read();
    EXPECT_EQ(reply.status, k.status);
    EXPECT_EQ(reply.body, k.reason);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    for (const auto& [name, value] : corsHeaders()) EXPECT_EQ(reply.header(name), value) << name;
    EXPECT_FALSE(reply.keepAlive);
    // The keepAlive flag only shows what the answer announced; this checks that the server really
    // closes.
    EXPECT_TRUE(client.readUntilClosed().second);
  }
  // The transport refuses these requests itself, so none of them counts as a failure of the
  // handler.
  EXPECT_TRUE(handler->failures().empty());
}

// All five requests share one connection, so a body byte left unread would be taken for the start
// of the next request and spoil its answer.
TEST_F(HttpsLimitsTest, ServesRequestsUpToTheLimits) {
  TlsTestClient client(port);
  // Host and 99 more: exactly the field limit.
  client.send("GET /hello HTTP/1.1\r\nHost: x\r\n" + fields(99) + "\r\n");
  EXPECT_EQ(client.read().status, 200u);
  // A header of 60,000 bytes fits in 64 KiB.
  client.send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(60'000, 'v') + "\r\n\r\n");
  EXPECT_EQ(client.read().status, 200u);
  // A small body is read and dropped; the connection goes on.
  client.send("POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  // This "hello" is the route's fixed text, not an echo of the body that was sent.
  EXPECT_EQ(client.read().body, "hello");
  client.send("POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(client.read().body, "hello");
  // Shows that the chunked body was consumed through its final zero chunk and blank line.
  EXPECT_EQ(client.get("/hello").body, "hello");
}

}  // namespace
}  // namespace lumbra::testing
