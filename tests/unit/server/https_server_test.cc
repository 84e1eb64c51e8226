// The transport as a client sees it on one connection: TLS versions, ALPN
// and resumption, keep-alive and pipelining, the request as the handler gets
// it, framing, and what a failing handler's client receives.
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/server/cors_headers.h"
#include "support/tls_test_client.h"
#include "support/transport_fixture.h"

namespace lumbra::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Makes a fresh P-256 key and returns it as unencrypted PEM (no cipher is passed). It is well
// formed but belongs to no certificate here, which is what the mismatch case of the identity test
// needs.
std::string otherKeyPem() {
  // EVP_EC_gen() casts the curve name's const away.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the BIO's own memory and is not a copy, so the string must be built before
  // BIO_free.
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// Checks that every header of the CORS set is present with its exact value; the streamed message
// names the one that differs.
void expectCors(const Reply& reply) {
  for (const auto& [name, value] : corsHeaders()) EXPECT_EQ(reply.header(name), value) << name;
}

// Registers the common routes and leaves the start to each test, so a test can add routes or
// choose options first.
class HttpsServerTest : public TransportFixture {
 protected:
  void SetUp() override {
    handler->on("/hello", [](const HttpRequest&) { return textAnswer(200, "hello"); });
    // Joins what the handler sees with bars, as method|target|path|query|range, with "-" when
    // there is no Range header, so one string comparison checks the whole request.
    handler->on("/echo", [](const HttpRequest& r) {
      std::string text = std::string(r.method()) + "|" + std::string(r.target()) + "|" + std::string(r.path()) + "|" +
                         std::string(r.query()) + "|" + std::string(r.header("range").value_or("-"));
      return textAnswer(200, text);
    });
  }
};

TEST_F(HttpsServerTest, SpeaksTls13AndTls12WithAlpnHttp11) {
  startServer();
  struct Case {
    int maxVersion;
    const char* version;
  };
  // A maxVersion of 0 sets no cap, so the client ends up on TLS 1.3; the second case caps it at
  // 1.2.
  for (const auto& k : {Case{0, "TLSv1.3"}, Case{TLS1_2_VERSION, "TLSv1.2"}}) {
    TlsTestClient::Settings settings;
    settings.maxVersion = k.maxVersion;
    TlsTestClient client(port, settings);
    EXPECT_EQ(client.version(), k.version);
    EXPECT_EQ(client.protocol(), "http/1.1");
    const Reply reply = client.get("/hello");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "hello");
  }
  // A client that offers only other protocols goes on without ALPN.
  TlsTestClient::Settings h2only;
  h2only.alpn = {"h2"};
  TlsTestClient client(port, h2only);
  // An empty protocol means that none was agreed; the handshake must still succeed and HTTP/1.1 be
  // served.
  EXPECT_EQ(client.protocol(), "");
  EXPECT_EQ(client.get("/hello").status, 200u);
}

TEST_F(HttpsServerTest, RefusesTlsOlderThan12) {
  startServer();
  TlsTestClient::Settings settings;
  settings.maxVersion = TLS1_1_VERSION;
  // The client connects and shakes hands in its constructor, so a refused version shows up as an
  // exception there.
  EXPECT_THROW(TlsTestClient(port, settings), std::runtime_error);
}

TEST_F(HttpsServerTest, ResumesSessionsOnBothVersions) {
  startServer();
  for (int maxVersion : {0, TLS1_2_VERSION}) {
    TlsTestClient::Settings settings;
    settings.maxVersion = maxVersion;
    SSL_SESSION* session = nullptr;
    {
      TlsTestClient first(port, settings);
      EXPECT_FALSE(first.resumed());
      // The request makes the client read from the connection, which is when it receives the TLS
      // 1.3 tickets; takeSession() has to come after it.
      ASSERT_EQ(first.get("/hello").status, 200u);  // TLS 1.3 tickets arrive after the handshake
      session = first.takeSession();
    }
    ASSERT_NE(session, nullptr);
    settings.resume = session;
    TlsTestClient second(port, settings);
    EXPECT_TRUE(second.resumed()) << "max version " << maxVersion;
    EXPECT_EQ(second.get("/hello").status, 200u);
    // The session taken from the first client belongs to this test and is freed once per round,
    // after the second client has used it.
    SSL_SESSION_free(session);
  }
}

TEST_F(HttpsServerTest, KeepsTheConnectionForManyAndPipelinedRequests) {
  startServer();
  TlsTestClient client(port);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(client.get("/hello").body, "hello");
  // Three requests go out in one write before any answer is read. The n=1 and n=3 in the echoes
  // show that the answers come back in request order.
  client.send(
      "GET /echo?n=1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /echo?n=3 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read().body, "GET|/echo?n=1|/echo|n=1|-");
  // A HEAD answer announces 5 bytes but carries none. Without Skip the reader would take the first
  // 5 bytes of the next answer as its body.
  const Reply head = client.read(ReplyBody::Skip);
  EXPECT_EQ(head.header("content-length"), "5");
  EXPECT_EQ(client.read().body, "GET|/echo?n=3|/echo|n=3|-");
  EXPECT_EQ(server->connectionCount(), 1u);
}

TEST_F(HttpsServerTest, EndsTheConnectionWhenTheClientAsks) {
  startServer();
  struct Case {
    const char* request;
    bool keptAlive;
  };
  // HTTP/1.1 stays open unless the client says close, and HTTP/1.0 closes unless it says
  // keep-alive; the table has both defaults and both overrides.
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
      {"GET /hello HTTP/1.0\r\n\r\n", false},
      {"GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  for (const auto& k : cases) {
    TlsTestClient client(port);
    client.send(k.request);
    const Reply reply = client.read();
    EXPECT_EQ(reply.body, "hello") << k.request;
    EXPECT_EQ(reply.keepAlive, k.keptAlive) << k.request;
    if (k.keptAlive) {
      // A second request on the same client proves that the connection was kept, beyond what the
      // header says.
      EXPECT_EQ(client.get("/hello").status, 200u) << k.request;
    } else {
      EXPECT_TRUE(client.readUntilClosed().second) << k.request;
    }
  }
}

TEST_F(HttpsServerTest, HandsTheRequestOverAsReceived) {
  // The route is the raw path, so it matches only if the transport leaves the escapes, the dots
  // and the double slash untouched.
  handler->on("/a%2F..//b%zz", [](const HttpRequest& r) { return textAnswer(200, std::string(r.target())); });
  startServer();
  TlsTestClient client(port);
  // Nothing is decoded or tidied: malformed escapes, double slashes and
  // dot segments reach the handler, which decides what they mean.
  client.send("OPTIONS /echo?x=%41%zz HTTP/1.1\r\nHost: x\r\nRaNgE: bytes=1-2\r\n\r\n");
  EXPECT_EQ(client.read().body, "OPTIONS|/echo?x=%41%zz|/echo|x=%41%zz|bytes=1-2");
  EXPECT_EQ(client.get("/a%2F..//b%zz").body, "/a%2F..//b%zz");
  EXPECT_EQ(client.get("/nowhere").status, 404u);
}

TEST_F(HttpsServerTest, FramesEveryAnswerItself) {
  // Each of these headers contradicts the real 3-byte body. Had 99 gone out, the client would wait
  // for 96 more bytes; instead the transport drops them and writes its own framing.
  handler->on("/framing", [](const HttpRequest&) {
    HttpAnswer r = textAnswer(200, "abc");
    r.headers.push_back({"Content-Length", "99"});
    r.headers.push_back({"transfer-encoding", "chunked"});
    r.headers.push_back({"connection", "close"});
    return r;
  });
  handler->on("/large-text", [](const HttpRequest&) { return textAnswer(200, patternBytes(0, 100'000)); });
  // Declares a length but has no body: HEAD passes the 1234 on, while GET must answer 0.
  handler->on("/declared", [](const HttpRequest&) {
    HttpAnswer r;
    r.headers.push_back({"content-length", "1234"});
    return r;
  });
  // The source fails at offset 0, so a 200 for HEAD proves that only its size was used and no byte
  // was read.
  handler->on("/stream", [this](const HttpRequest&) { return streamed(10'000, 0); });  // reading it would fail
  // A 204 has no body, so the 7 bytes of "ignored" must be dropped; on the wire they would stand
  // before the next status line.
  handler->on("/nocontent", [](const HttpRequest&) {
    HttpAnswer r;
    r.status = 204;
    r.body = std::string("ignored");
    return r;
  });
  startServer();
  TlsTestClient client(port);

  Reply r = client.get("/framing");
  EXPECT_EQ(r.header("content-length"), "3");
  EXPECT_EQ(r.header("transfer-encoding"), std::nullopt);
  EXPECT_TRUE(r.keepAlive);
  EXPECT_EQ(r.body, "abc");

  r = client.get("/large-text");  // more than fits in one record with the head
  EXPECT_EQ(r.header("content-length"), "100000");
  EXPECT_TRUE(r.body == patternBytes(0, 100'000));

  // HEAD announces the length of what GET would send, and sends nothing.
  struct HeadCase {
    const char* target;
    const char* length;
  };
  // The lengths come from three places: the size of a text body, the handler's own header when the
  // body is empty, and the size of a streamed source.
  for (const auto& k : {HeadCase{"/hello", "5"}, HeadCase{"/declared", "1234"}, HeadCase{"/stream", "10000"},
                        HeadCase{"/large-text", "100000"}}) {
    r = client.request("HEAD", k.target);
    EXPECT_EQ(r.status, 200u) << k.target;
    EXPECT_EQ(r.header("content-length"), k.length) << k.target;
  }
  // Without HEAD a declared length with nothing behind it would leave the
  // client waiting for bytes that never come.
  r = client.get("/declared");
  EXPECT_EQ(r.header("content-length"), "0");

  r = client.get("/nocontent");
  EXPECT_EQ(r.status, 204u);
  EXPECT_EQ(r.header("content-length"), std::nullopt);
  EXPECT_EQ(client.get("/hello").body, "hello");  // nothing stray was left on the connection
  EXPECT_TRUE(handler->failures().empty());
}

// Covers an exception as well as answers that cannot be put on the wire. All are caught before a
// status line goes out, so the client gets a plain 500, the connection stays usable and the
// handler receives the reason.
TEST_F(HttpsServerTest, AFailingHandlerGetsItsClientA500WithCorsAndIsToldWhy) {
  handler->on("/throws", [](const HttpRequest&) -> HttpAnswer { throw std::runtime_error("no such thing"); });
  handler->on("/injects", [](const HttpRequest&) {
    HttpAnswer r = textAnswer(200, "x");
    // Written out unchecked, the CRLF in this value would end the header and start a set-cookie
    // header of its own. The whole answer is rejected, so neither header may reach the client.
    r.headers.push_back({"x-evil", "a\r\nset-cookie: b"});
    return r;
  });
  handler->on("/badstatus", [](const HttpRequest&) { return textAnswer(1000, "x"); });
  handler->on("/badname", [](const HttpRequest&) {
    HttpAnswer r = textAnswer(200, "x");
    r.headers.push_back({"bad name", "v"});
    return r;
  });
  startServer();
  TlsTestClient client(port);
  struct Case {
    const char* target;
    const char* error;
  };
  const Case cases[] = {{"/throws?q=1", "no such thing"},
                        {"/injects", "Invalid value for header x-evil"},
                        {"/badstatus", "Invalid status 1000"},
                        {"/badname", "Invalid header name in the answer"}};
  std::size_t n = 0;
  for (const auto& k : cases) {
    const Reply r = client.get(k.target);
    EXPECT_EQ(r.status, 500u) << k.target;
    EXPECT_EQ(r.body, "Internal Server Error");
    EXPECT_EQ(r.header("x-evil"), std::nullopt);
    EXPECT_EQ(r.header("set-cookie"), std::nullopt);
    expectCors(r);
    EXPECT_TRUE(r.keepAlive);
    // Failures add up over the loop, so round n waits for n of them and back() belongs to the
    // request just made.
    const auto failures = handler->waitForFailures(++n);
    ASSERT_EQ(failures.size(), n);
    // Failures are recorded by path without the query: "/throws?q=1" is cut at index 7 to
    // "/throws". Where there is no '?', find gives npos and substr keeps the whole target.
    EXPECT_EQ(failures.back().path, std::string_view(k.target).substr(0, std::string_view(k.target).find('?')));
    EXPECT_EQ(failures.back().error, k.error);
  }
  EXPECT_EQ(client.get("/hello").body, "hello");
}

TEST_F(HttpsServerTest, StartIsIdempotentAndStopClosesTheListeners) {
  HttpsServer::Options options;
  options.threads = 3;
  startServer(options);
  // A second start() on a running server changes nothing and returns the port already in use.
  EXPECT_EQ(server->start(), port);
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(server->threadCount(), 3u);
  // Every thread's listener answers on the one port.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(TlsTestClient(port).get("/hello").status, 200u);
  // Kept open and idle across stop(), to show that stopping also closes established connections
  // and not only the listeners.
  TlsTestClient kept(port);
  ASSERT_EQ(kept.get("/hello").status, 200u);
  server->stop();
  EXPECT_EQ(server->port(), std::nullopt);
  EXPECT_TRUE(kept.readUntilClosed().second);
  // The braces matter: as a statement, TlsTestClient(port); would declare a variable named port
  // instead of connecting.
  EXPECT_THROW(TlsTestClient{port}, std::runtime_error);
  EXPECT_EQ(server->connectionCount(), 0u);
  const int again = server->start();
  // Uses the port returned by this second start, since the earlier one was given up by stop().
  EXPECT_EQ(TlsTestClient(again).get("/hello").status, 200u);
}

TEST_F(HttpsServerTest, StartFailsCleanlyOnABadIdentity) {
  struct Case {
    TlsIdentityPem identity;
    const char* message;
  };
  const TlsIdentityPem good = transportTestIdentity();
  // Each case breaks one thing and keeps the rest good, so the message can be tied to its cause.
  // In the last one both parts parse, and only the comparison of key and certificate fails.
  const Case cases[] = {
      {{"not a certificate", good.privateKey}, "TLS certificate chain is not a PEM certificate"},
      {{good.certificateChain, "not a key"}, "TLS private key is not an unencrypted PEM key"},
      {{good.certificateChain, otherKeyPem()}, "TLS private key does not match the certificate"},
  };
  for (const auto& k : cases) {
    // Constructed outside the try block: a bad identity is expected to be reported by start(), not
    // by the constructor.
    HttpsServer bad(k.identity, handler, {});
    try {
      bad.start();
      // Reached only if start() returns, which would mean that the bad identity was accepted.
      ADD_FAILURE() << "started with " << k.message;
    } catch (const std::runtime_error& e) {
      // Looks for the message anywhere in the text, so start() may add detail around it.
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    // A failed start must leave the server in its unstarted state, with no port.
    EXPECT_EQ(bad.port(), std::nullopt);
  }
}

}  // namespace
}  // namespace lumbra::testing
