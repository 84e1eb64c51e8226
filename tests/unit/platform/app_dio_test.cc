/*
 * Exercises the HTTP client over real sockets, with most servers living in the test process so
 * that each test can inspect both the answer the client gives and the requests a server saw.
 * Creating a request sends nothing: finish() and failureOf() run one to its end, while startTask()
 * starts it and hands back a probe to watch as the loop is pumped. Tests that need a request in
 * flight therefore start it, pump until the server has seen it or body bytes have arrived, and
 * only then destroy the client or move the clock. The time-out tests replace the clock but not the
 * sockets, so every jump in time is followed by real pumping. Client ports recorded by the server
 * reveal which requests shared a connection.
 */
#include "app/platform/net/app_dio.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/platform/net/http_connections.h"
#include "app/platform/net/local_identity.h"
#include "support/pump_loop.h"
#include "support/scripted_tcp_server.h"
#include "support/silent_tcp_server.h"
#include "support/test_http_server.h"
#include "support/test_identity.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using namespace lumbra::test;
using namespace std::chrono_literals;

namespace {

// Runs a task to its end on this thread's loop; fails the test after 30 s.
template <typename T>
T finish(async::Task<T> task) {
  // The task is moved in and used up, so it can be finished only once. Whatever it throws leaves
  // through here, which failureOf() relies on.
  return finishTask(std::move(task), 30s);
}

// The failure of a task that is expected to fail.
template <typename T>
HttpError failureOf(async::Task<T> task) {
  // Only an HttpError counts as the expected failure. Another exception type passes through the
  // handler and fails the test under its own message.
  try {
    finish(std::move(task));
  } catch (const HttpError& e) {
    return e;
  }
  // Reached only when the task succeeded. There is no HttpError to return then, so the helper
  // throws, and GoogleTest reports that as a failure of the running test.
  throw std::runtime_error("the request did not fail with an HttpError");
}

HttpRequestOptions withMethod(std::string method) {
  HttpRequestOptions options;
  options.method = std::move(method);
  return options;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a comparison
// proves something only when the expected text is not empty.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  // The values run from 0 to 250 and repeat every 251 bytes: index 0 gives 7, index 1 gives 138,
  // index 2 gives 269 % 251 = 18. As 64 KiB is no multiple of 251, the pattern starts elsewhere in
  // each successive 64 KiB block, and blocks written in the wrong order show up in a comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) % 251);
  return out;
}

class AppDioTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the client and its open requests go before the
  // server they talk to. Keep the server declared first.
  TestHttpServer server;
  AppDio client;
  // This is the shared temporary directory, not a fresh one, so files under fixed names can remain
  // from an earlier run; tests write the starting content they depend on.
  std::filesystem::path tmp = std::filesystem::path(g_get_tmp_dir());
};

TEST_F(AppDioTest, ReturnsStatusHeadersAndBodyOfTheAnswer) {
  server.handle("/doc", [](const TestRequest&) {
    TestResponse r = TestResponse::text(R"({"id":7})");
    // The same field is sent twice to tell the two lookups apart: header() gives the first value,
    // "a", and headerJoined() gives both as "a, b". Both ignore the case of the name.
    r.headers.emplace_back("X-Twice", "a");
    r.headers.emplace_back("X-Twice", "b");
    return r;
  });
  HttpRequestOptions options;
  options.headers = {{"X-Custom", "yes"}};
  HttpResponse response = finish(client.request(server.url("/doc"), std::nullopt, options));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.url, server.url("/doc"));
  EXPECT_EQ(response.json(), Json({{"id", 7}}));
  EXPECT_EQ(response.header("X-TWICE"), "a");
  EXPECT_EQ(response.headerJoined("x-twice"), "a, b");
  EXPECT_FALSE(response.header("x-absent"));

  TestRequest seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("x-custom"), "yes");
  // An absent header becomes an empty string here, so it fails the expectation instead of throwing
  // from an empty optional.
  EXPECT_TRUE(seen.header("user-agent").value_or("").starts_with("Lumbra/"));
}

TEST_F(AppDioTest, HeadGivesNoBody) {
  server.handle("/h", [](const TestRequest&) { return TestResponse::text("ignored"); });
  HttpResponse response = finish(client.request(server.url("/h"), std::nullopt, withMethod("HEAD")));
  EXPECT_EQ(response.status, 200);
  // The body has to be absent, which is different from present and empty.
  EXPECT_FALSE(response.body);
}

TEST_F(AppDioTest, StatusCheckDecidesWhatFails) {
  server.handle("/missing", [](const TestRequest&) { return TestResponse::text("no such thing", 404); });
  server.handle("/moved", [](const TestRequest&) { return TestResponse::text("see elsewhere", 304); });

  // With default options a 404 fails the request, but the error still carries the whole response,
  // so a caller can read the server's explanation from it.
  HttpError rejected = failureOf(client.request(server.url("/missing"), std::nullopt, {}));
  EXPECT_EQ(rejected.kind(), HttpFailureKind::BadResponse);
  EXPECT_EQ(rejected.status(), 404);
  ASSERT_TRUE(rejected.response());
  EXPECT_EQ(rejected.response()->text(), "no such thing");

  HttpRequestOptions everything;
  everything.validateStatus = acceptEveryStatus;
  EXPECT_EQ(finish(client.request(server.url("/missing"), std::nullopt, everything)).status, 404);

  // 304 and 404 lie on either side of the limit. The 304 also shows that a 3xx status without a
  // target to go to is handed back as an answer and not treated as a redirect.
  HttpRequestOptions below400;
  below400.validateStatus = acceptBelow400;
  EXPECT_EQ(finish(client.request(server.url("/moved"), std::nullopt, below400)).status, 304);
  EXPECT_EQ(failureOf(client.request(server.url("/missing"), std::nullopt, below400)).status(), 404);
}

TEST_F(AppDioTest, FollowsFiveRedirectsAndFailsOnTheSixth) {
  server.handle("/end", [](const TestRequest&) { return TestResponse::text("arrived"); });
  const std::string five = server.addRedirectChain("/five", 5, "/end");
  const std::string six = server.addRedirectChain("/six", 6, "/end");

  HttpResponse response = finish(client.request(five, std::nullopt, {}));
  EXPECT_EQ(response.text(), "arrived");
  EXPECT_EQ(response.url, server.url("/end"));
  // Five redirects and the final page make 5 + 1 = 6 requests.
  EXPECT_EQ(server.requestCount(), 6u);

  HttpError error = failureOf(client.request(six, std::nullopt, {}));
  EXPECT_EQ(error.kind(), HttpFailureKind::BadResponse);
  // The error reports the status of the last redirect received. The second chain also costs 6
  // requests, the first one and five followed redirects, which brings the total to 12.
  EXPECT_EQ(error.status(), 302);
  EXPECT_EQ(server.requestCount(), 12u);  // the sixth redirect is not followed
}

TEST_F(AppDioTest, RedirectsChangeMethodAsBrowsersDo) {
  server.handle("/see-other", [](const TestRequest&) { return TestResponse::redirect("/end", 303); });
  server.handle("/temporary", [](const TestRequest&) { return TestResponse::redirect("/end", 307); });
  server.handle("/end", [](const TestRequest& r) { return TestResponse::text(r.method + " " + r.body); });

  // A 303 turns the POST into a GET and drops the body, so the echo ends after the space. A 307
  // repeats both method and body. The echo also shows that a JSON string is sent as its bare text,
  // without quotes.
  EXPECT_EQ(finish(client.request(server.url("/see-other"), Json("data"), withMethod("POST"))).text(), "GET ");
  EXPECT_EQ(finish(client.request(server.url("/temporary"), Json("data"), withMethod("POST"))).text(), "POST data");
}

TEST_F(AppDioTest, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  // Two servers listening at once cannot share both address and port, so this one is a different
  // origin even though it runs on the same machine.
  TestHttpServer other;
  other.handle("/end", [](const TestRequest&) { return TestResponse::text("there"); });
  server.handle("/same", [](const TestRequest&) { return TestResponse::redirect("/end"); });
  server.handle("/end", [](const TestRequest&) { return TestResponse::text("here"); });
  // The handler refers to a local server, while the fixture's server lives longer than this body.
  // It must not be called once the test body has returned.
  server.handle("/away", [&](const TestRequest&) { return TestResponse::redirect(other.url("/end")); });

  HttpRequestOptions options;
  options.headers = {{"Authorization", "Bearer secret"}, {"X-Kept", "1"}};
  finish(client.request(server.url("/same"), std::nullopt, options));
  // The last recorded request is the one for /end, after the redirect, so this checks what was
  // sent on and not what the caller sent first.
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer secret");

  EXPECT_EQ(finish(client.request(server.url("/away"), std::nullopt, options)).text(), "there");
  TestRequest seen = other.requests().at(0);
  EXPECT_FALSE(seen.header("authorization"));
  // Only the credential is held back on the way to the other origin; an ordinary custom header
  // still arrives.
  EXPECT_EQ(seen.header("x-kept"), "1");
}

TEST_F(AppDioTest, KeepsConnectionsAlive) {
  server.handle("/a", [](const TestRequest&) { return TestResponse::text("a"); });
  finish(client.request(server.url("/a"), std::nullopt, {}));
  finish(client.request(server.url("/a"), std::nullopt, {}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A TCP connection keeps its client port for life, so equal ports mean that the second request
  // reused the first connection. The first request has to be finished before the second starts, or
  // the connection would still be busy.
  EXPECT_EQ(seen[0].clientPort, seen[1].clientPort);
}

TEST_F(AppDioTest, RunsRequestsSideBySide) {
  // None of them is ever answered: they can only all reach the server if
  // none waits for another to finish.
  server.handle("/held", [](const TestRequest&) {
    TestResponse r;
    r.neverAnswer = true;
    return r;
  });
  std::vector<std::shared_ptr<TaskProbe<HttpResponse>>> probes;
  for (int i = 0; i < 6; ++i) probes.push_back(startTask(client.request(server.url("/held"), std::nullopt, {})));
  EXPECT_TRUE(pumpUntil([&] { return server.requestCount() == 6; }));
}

TEST_F(AppDioTest, RefusesMalformedRequestsWithoutSendingThem) {
  struct Case {
    std::string url, method;
    HeaderList headers;
  };
  // In order: text that is no URL, a scheme that is not HTTP, line breaks in the method, line
  // breaks in a header value, and a space in a header name. The line breaks matter most, because
  // written out as they stand they would add headers or a second request to the stream.
  const Case cases[] = {
      {"not a url", "GET", {}},
      {"ftp://127.0.0.1/file", "GET", {}},
      {server.url("/x"), "GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\nGET", {}},
      {server.url("/x"), "GET", {{"X-Bad", "a\r\nInjected: yes"}}},
      {server.url("/x"), "GET", {{"Bad Name", "v"}}},
  };
  for (const auto& c : cases) {
    HttpRequestOptions options = withMethod(c.method);
    options.headers = c.headers;
    EXPECT_EQ(failureOf(client.request(c.url, std::nullopt, options)).kind(), HttpFailureKind::Unknown) << c.url;
  }
  // This covers the three cases aimed at this server: each was turned down before anything reached
  // it. The first two name other targets, so for them the failure kind is the evidence.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AppDioTest, ConnectionRefusedIsAConnectionError) {
  // Nothing listens on this port, so the failure comes from the TCP connect, before TLS plays any
  // part.
  HttpError error =
      failureOf(client.request("https://127.0.0.1:" + std::to_string(closedLocalPort()) + "/", std::nullopt, {}));
  EXPECT_EQ(error.kind(), HttpFailureKind::ConnectionError);
  EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos) << error.what();
  EXPECT_TRUE(error.underlying());
}

TEST(AppDioCertificates, TrustsTheLocalCertificateOnlyForTheLocalServer) {
  AppDio client;
  TestHttpServer local;
  local.handle("/", [](const TestRequest&) { return TestResponse::text("local"); });
  EXPECT_EQ(finish(client.request(local.url("/"), std::nullopt, {})).text(), "local");
  EXPECT_EQ(finish(client.request(local.localhostUrl("/"), std::nullopt, {})).text(), "local");

  TestHttpServer foreign(TestHttpServer::Transport::Https, TlsIdentity::foreign());
  foreign.handle("/", [](const TestRequest&) { return TestResponse::text("foreign"); });
  // Both spellings of the local host are tried, so a server is accepted for its certificate and
  // not merely because its address is local.
  for (const std::string& url : {foreign.url("/"), foreign.localhostUrl("/")}) {
    HttpError error = failureOf(client.request(url, std::nullopt, {}));
    EXPECT_EQ(error.kind(), HttpFailureKind::BadCertificate) << url << ": " << error.what();
  }
  // The handshake fails before HTTP begins, so no request, and none of its headers, reaches the
  // server with the wrong certificate.
  EXPECT_EQ(foreign.requestCount(), 0u);
}

// The composition root registers the one identity of the local server; every
// client, also one made before, trusts exactly that one from then on.
TEST(AppDioCertificates, TrustsTheRegisteredIdentityAndNoEarlierOne) {
  // Made before the identity changes on purpose: the registration must also reach clients that
  // already exist.
  AppDio client;
  TestHttpServer local;
  local.handle("/", [](const TestRequest&) { return TestResponse::text("local"); });
  const auto foreignPem = TlsIdentity::foreign();
  TestHttpServer foreign(TestHttpServer::Transport::Https, foreignPem);
  foreign.handle("/", [](const TestRequest&) { return TestResponse::text("foreign"); });

  // The registered identity is static state shared by the whole process. The destructor puts the
  // test identity back even when an exception leaves the test early; otherwise later tests would
  // meet BadCertificate at their own servers.
  struct Restore {
    ~Restore() { AppDio::trustLocalServer(lumbra::testing::testIdentity()); }
  } restore;
  AppDio::trustLocalServer(LocalIdentity::fromPem(foreignPem.certificatePem, foreignPem.privateKeyPem));
  EXPECT_EQ(finish(client.request(foreign.localhostUrl("/"), std::nullopt, {})).text(), "foreign");
  // Registering replaces the earlier identity and does not add to it, so the server accepted by
  // default is now refused.
  HttpError error = failureOf(client.request(local.localhostUrl("/"), std::nullopt, {}));
  EXPECT_EQ(error.kind(), HttpFailureKind::BadCertificate) << error.what();
}

TEST(AppDioLimits, BodyLongerThanItsLimitFailsTheRequest) {
  AppDio client;
  TestHttpServer server;
  server.handle("/eight", [](const TestRequest&) { return TestResponse::text("12345678"); });
  server.handle("/chunked", [](const TestRequest&) {
    auto r = TestResponse::text(std::string(100000, 'c'));
    r.framing = TestResponse::Framing::Chunked;
    return r;
  });
  HttpRequestOptions fits;
  // The limit is inclusive: 8 bytes pass with a limit of 8 and fail with 7.
  fits.maxBodyBytes = 8;
  EXPECT_EQ(finish(client.request(server.url("/eight"), std::nullopt, fits)).text(), "12345678");
  // The first path announces its length and is one byte over. A chunked answer announces none, so
  // its limit can only be enforced by counting the bytes as they arrive.
  for (const char* path : {"/eight", "/chunked"}) {
    HttpRequestOptions tight = fits;
    tight.maxBodyBytes = 7;
    HttpError error = failureOf(client.request(server.url(path), std::nullopt, tight));
    EXPECT_EQ(error.kind(), HttpFailureKind::BadResponse) << path;
    EXPECT_STREQ(error.what(), "The response body is larger than 7 bytes") << path;
  }
}

TEST(AppDioLifetime, DestroyingTheClientCancelsItsRequests) {
  TestHttpServer server;
  server.handle("/never", [](const TestRequest&) {
    TestResponse r;
    r.neverAnswer = true;
    return r;
  });
  // Held by pointer so that the test can destroy the client while its requests are still around.
  auto client = std::make_unique<AppDio>();
  auto waiting = startTask(client->request(server.url("/never"), std::nullopt, {}));
  // Creating the task sends nothing, which is why the server is expected to see one request below
  // and not two.
  auto notStarted = client->request(server.url("/never"), std::nullopt, {});
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  client.reset();
  // The cancelled request ends through the loop, so it has to be pumped before the probe can be
  // read.
  ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
  try {
    waiting->rethrow();
    ADD_FAILURE() << "the request succeeded";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpFailureKind::Cancel);
  }
  // A request of the destroyed client that starts only now fails the same way.
  EXPECT_EQ(failureOf(std::move(notStarted)).kind(), HttpFailureKind::Cancel);
  // The count has not moved: the late request failed without reaching the server, although its
  // task outlived the client.
  EXPECT_EQ(server.requestCount(), 1u);
}

// Clients handed one HttpConnections take turns on one connection; clients of
// their own never share one.
TEST(AppDioConnections, SharedConnectionsServeTheNextClientsRequest) {
  TestHttpServer server;
  server.handle("/a", [](const TestRequest&) { return TestResponse::text("a"); });
  auto connections = std::make_shared<HttpConnections>();
  // The two clients differ in their time-outs and still use the same connection, so time-outs
  // belong to the client and not to the shared connections.
  AppDio config(10s, 10s, connections), bundles(30s, 120s, connections);
  finish(config.request(server.url("/a"), std::nullopt, {}));
  finish(bundles.request(server.url("/a"), std::nullopt, {}));
  AppDio own, other;
  finish(own.request(server.url("/a"), std::nullopt, {}));
  finish(other.request(server.url("/a"), std::nullopt, {}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  // The requests ran one after another, so the entries follow the order of the calls: 0 and 1 come
  // from the sharing clients, 2 and 3 from the clients with connections of their own.
  EXPECT_EQ(seen[0].clientPort, seen[1].clientPort);
  EXPECT_NE(seen[2].clientPort, seen[3].clientPort);
  EXPECT_NE(seen[1].clientPort, seen[2].clientPort);
}

TEST(AppDioConnections, DestroyingASharingClientCancelsOnlyItsOwnRequests) {
  TestHttpServer server;
  server.handle("/never", [](const TestRequest&) {
    TestResponse r;
    r.neverAnswer = true;
    return r;
  });
  server.handle("/a", [](const TestRequest&) { return TestResponse::text("a"); });
  auto connections = std::make_shared<HttpConnections>();
  auto leaving = std::make_unique<AppDio>(10s, 10s, connections);
  AppDio staying(10s, 10s, connections);
  auto cancelled = startTask(leaving->request(server.url("/never"), std::nullopt, {}));
  auto held = startTask(staying.request(server.url("/never"), std::nullopt, {}));
  // Both requests must have arrived before one client goes, or the test would cancel a request
  // that had not yet got onto the shared connections.
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 2; }));
  leaving.reset();
  ASSERT_TRUE(pumpUntil([&] { return cancelled->done; }));
  try {
    cancelled->rethrow();
    ADD_FAILURE() << "the request of the destroyed client succeeded";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpFailureKind::Cancel);
  }
  // The neighbour's request is still pending, and the next line shows that the remaining client
  // can also start new ones through the same shared connections.
  EXPECT_FALSE(held->done);
  EXPECT_EQ(finish(staying.request(server.url("/a"), std::nullopt, {})).text(), "a");
}

TEST(AppDioLifetime, DestroyingTheClientMidDownloadRemovesThePartialFile) {
  TestHttpServer server;
  server.handle("/stalls", [](const TestRequest&) {
    TestResponse r = TestResponse::text("first part");
    r.framing = TestResponse::Framing::Chunked;
    // The body is sent but the chunked answer is never ended, so the download has data on disk and
    // keeps waiting for more.
    r.stallAfterBody = true;
    return r;
  });
  auto client = std::make_unique<AppDio>();
  const auto dest = std::filesystem::path(g_get_tmp_dir()) / "cut.bin";
  std::int64_t received = 0;
  auto probe =
      startTask(client->download(server.url("/stalls"), dest, {}, [&](std::int64_t r, std::int64_t) { received = r; }));
  // "first part" is 10 bytes long. Waiting for that count makes sure the client is destroyed in
  // the middle of the body and not before it.
  ASSERT_TRUE(pumpUntil([&] { return received == 10; }));
  client.reset();
  ASSERT_TRUE(pumpUntil([&] { return probe->done; }));
  EXPECT_THROW(probe->rethrow(), HttpError);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

// Time-outs run on the fake clock; the sockets still need the real loop, so
// each case pumps it until the request has reached the phase under test.
class AppDioTimeouts : public ::testing::Test {
 protected:
  // Declared first, so the fake clock is in place before the servers are built and is removed only
  // after they are gone.
  async::ScopedFakeClock fake;
  TestHttpServer server;
  SilentTcpServer silent;

  void SetUp() override {
    server.handle("/never", [](const TestRequest&) {
      TestResponse r;
      r.neverAnswer = true;
      return r;
    });
    server.handle("/stalls", [](const TestRequest&) {
      TestResponse r = TestResponse::text("first part");
      r.framing = TestResponse::Framing::Chunked;
      r.stallAfterBody = true;
      return r;
    });
  }

  // Advances the fake clock to just before `timeout` and then past it; gives the failure.
  HttpError expireAfter(std::shared_ptr<TaskProbe<HttpResponse>> probe, async::Duration timeout) {
    // The time-out given is what remains from the clock's present position, not always the
    // client's full setting. With 10 s the clock moves to 9.999 s, where the request must still be
    // pending, and then to 10.001 s, where it must fail.
    fake->advance(timeout - 1ms);
    // Advancing the clock alone does not run the loop. These 20 ms of real time let a timer that
    // fired too early show its effect.
    pumpFor(20ms);
    EXPECT_FALSE(probe->done) << "failed before its time-out";
    fake->advance(2ms);
    // GoogleTest's ASSERT macros return void and cannot be used in a function that gives a value,
    // so a missing time-out is reported by throwing.
    if (!pumpUntil([&] { return probe->done; })) throw std::runtime_error("the time-out did not end the request");
    try {
      probe->rethrow();
    } catch (const HttpError& e) {
      return e;
    }
    throw std::runtime_error("the request did not fail");
  }
};

TEST_F(AppDioTimeouts, DefaultsAreTenSecondsEach) {
  AppDio client;
  // The silent server never completes the TLS handshake, so this request stays in its connecting
  // phase. The connect time-out thus covers the handshake as well as the TCP connection.
  auto connecting = startTask(client.request(silent.url("https"), std::nullopt, {}));
  ASSERT_TRUE(pumpUntil([&] { return silent.clientHasSent(); }));  // the TLS handshake has begun
  EXPECT_EQ(expireAfter(connecting, 10s).kind(), HttpFailureKind::ConnectionTimeout);

  // The fake clock already stands past 10 s here. The full 10 s still apply, because each
  // request's time-out counts from its own progress.
  auto waiting = startTask(client.request(server.url("/never"), std::nullopt, {}));
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  EXPECT_EQ(expireAfter(waiting, 10s).kind(), HttpFailureKind::ReceiveTimeout);
}

TEST_F(AppDioTimeouts, ReceiveTimeoutCountsFromTheEstablishedConnection) {
  AppDio client(2s, 5s);
  auto probe = startTask(client.request(server.url("/never"), std::nullopt, {}));
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  fake->advance(3s);  // past the connect time-out: no longer relevant once connected
  pumpFor(20ms);
  EXPECT_FALSE(probe->done);
  // 3 s of the 5 s have passed, so 2 s remain: the request is still pending at 4.999 s and fails
  // at 5.001 s. The message names the configured 5 s and not the remainder.
  HttpError error = expireAfter(probe, 2s);
  EXPECT_EQ(error.kind(), HttpFailureKind::ReceiveTimeout);
  EXPECT_STREQ(error.what(), "The response did not begin within 5 s and the request was aborted");
}

TEST_F(AppDioTimeouts, ReusedConnectionWaitsOnlyForTheReceiveTimeout) {
  server.handle("/quick", [](const TestRequest&) { return TestResponse::text("ok"); });
  AppDio client(2s, 5s);
  auto first = startTask(client.request(server.url("/quick"), std::nullopt, {}));
  ASSERT_TRUE(pumpUntil([&] { return first->done; }));
  auto probe = startTask(client.request(server.url("/never"), std::nullopt, {}));
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 2; }));
  // Without this check the test could pass on a fresh connection and prove nothing about a reused
  // one.
  ASSERT_EQ(server.requests()[0].clientPort, server.requests()[1].clientPort);
  // 3 s is past the 2 s connect time-out. A reused connection has no connecting phase, so that
  // limit must not end the request; the receive time-out still has 5 - 3 = 2 s to run.
  fake->advance(3s);
  pumpFor(20ms);
  EXPECT_FALSE(probe->done);
  EXPECT_EQ(expireAfter(probe, 2s).kind(), HttpFailureKind::ReceiveTimeout);
}

TEST_F(AppDioTimeouts, ARequestWaitingForAConnectionIsNotConnecting) {
  // More requests to one host than the session opens connections for: the
  // later ones wait for a free connection, and that wait is not connecting.
  // The server answers each after a real delay long enough that none of the
  // first connections is free (or gone) when the connect time-out passes on
  // the fake clock, however slow the machine: the later requests are then
  // still waiting, not connecting.
  server.handle("/soon", [](const TestRequest&) {
    TestResponse r = TestResponse::text("ok");
    // This delay is real time and does not follow the fake clock, so advancing that clock cannot
    // bring the answers forward.
    r.delay = 2s;
    return r;
  });
  AppDio client(1s, 30s);
  std::vector<std::shared_ptr<TaskProbe<HttpResponse>>> probes;
  for (int i = 0; i < 20; ++i) probes.push_back(startTask(client.request(server.url("/soon"), std::nullopt, {})));
  // At least 16 of the 20 requests have arrived, and at most 4 are left to wait for a connection.
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 16; }));
  ASSERT_TRUE(std::none_of(probes.begin(), probes.end(), [](const auto& p) { return p->done; }));
  // 2 s is past the 1 s connect time-out but far below the 30 s receive time-out, so a request can
  // fail here only if its waiting were counted as connecting.
  fake->advance(2s);
  ASSERT_TRUE(
      pumpUntil([&] { return std::all_of(probes.begin(), probes.end(), [](const auto& p) { return p->done; }); }));
  for (std::size_t i = 0; i < probes.size(); ++i) {
    try {
      // Rethrowing comes first: the value may be read only once the probe is known to hold no
      // failure.
      probes[i]->rethrow();
      EXPECT_EQ(probes[i]->value->status, 200) << i;
    } catch (const HttpError& e) {
      ADD_FAILURE() << "request " << i << " failed: " << e.what();
    }
  }
}

TEST_F(AppDioTimeouts, PlainHttpServerThatNeverAnswers) {
  AppDio client(30s, 60s);
  auto probe = startTask(client.request(silent.url("http"), std::nullopt, {}));
  // The request is written only once the connection is up, when the receive
  // time-out takes over from the connect time-out.
  ASSERT_TRUE(pumpUntil([&] { return silent.clientHasSent(); }));
  // The check at 59.999 s also lies well past the 30 s connect time-out, which shows that this
  // limit stopped counting once the connection was up.
  EXPECT_EQ(expireAfter(probe, 60s).kind(), HttpFailureKind::ReceiveTimeout);
}

TEST_F(AppDioTimeouts, StalledDownloadFailsAndLeavesNoFile) {
  AppDio client(1s, 4s);
  const auto dest = std::filesystem::path(g_get_tmp_dir()) / "stalled.bin";
  std::int64_t received = 0;
  auto probe =
      startTask(client.download(server.url("/stalls"), dest, {}, [&](std::int64_t r, std::int64_t) { received = r; }));
  ASSERT_TRUE(pumpUntil([&] { return received == 10; }));
  // The file exists while the download runs, so its absence at the end means it was removed and
  // not that it was never created.
  EXPECT_TRUE(std::filesystem::exists(dest));
  EXPECT_EQ(expireAfter(probe, 4s).kind(), HttpFailureKind::ReceiveTimeout);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(AppDioTimeouts, BytesThatCarryNoBodyDoNotPostponeTheReceiveTimeout) {
  ScriptedTcpServer raw;
  AppDio client(1s, 4s);
  const auto dest = std::filesystem::path(g_get_tmp_dir()) / "trickled.bin";
  std::int64_t received = 0;
  auto probe = startTask(client.download(raw.url(), dest, {}, [&](std::int64_t r, std::int64_t) { received = r; }));
  ASSERT_TRUE(pumpUntil([&] { return raw.requestArrived(); }));
  // The chunk size is hexadecimal: "a" announces 10 bytes, exactly the length of "first part". The
  // line break that closes the chunk is left out and sent later as bytes that are not body.
  raw.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nfirst part");
  ASSERT_TRUE(pumpUntil([&] { return received == 10; }));
  // The end of the chunk and the start of the next size line, a byte a
  // second: each wakes the reader, none of it is body.
  for (std::string_view framing : {"\r", "\n", "1"}) {
    // Three rounds use up 3 s of the 4 s receive time-out while bytes keep arriving.
    fake->advance(1s);
    raw.send(framing);
    async::drainLoop();
  }
  // 1 s remains, so the request must be pending at 3.999 s and fail at 4.001 s. Had any of the
  // three bytes restarted the time-out, it would still be waiting then and expireAfter() would
  // throw.
  EXPECT_EQ(expireAfter(probe, 1s).kind(), HttpFailureKind::ReceiveTimeout);
  EXPECT_EQ(received, 10);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

struct DownloadCase {
  const char* name;
  TestResponse::Framing framing;
  std::size_t size;
  // False for an answer that does not announce its length; the progress callback then reports a
  // total of -1.
  bool totalKnown;
};

class AppDioDownload : public AppDioTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(AppDioDownload, StreamsTheBodyIntoTheFileWithProgress) {
  const DownloadCase& c = GetParam();
  const std::string content = patterned(c.size);
  // By value: the handler runs on the server's thread, which outlives this body.
  server.handle("/file", [content, framing = c.framing](const TestRequest&) {
    TestResponse r;
    r.body = content;
    r.framing = framing;
    return r;
  });
  const auto dest = tmp / "download.bin";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the download starts. The new content must replace it, not follow it.
  std::ofstream(dest) << "old content";
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  HttpResponse response = finish(client.download(server.url("/file"), dest, {},
                                                 [&](std::int64_t r, std::int64_t t) { calls.emplace_back(r, t); }));
  EXPECT_EQ(response.status, 200);
  EXPECT_FALSE(response.body);
  EXPECT_EQ(readFile(dest), content);
  // Has to stop the test when it fails, because back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, static_cast<std::int64_t>(c.size));
  std::int64_t previous = 0;
  for (auto [received, total] : calls) {
    EXPECT_EQ(total, c.totalKnown ? static_cast<std::int64_t>(c.size) : -1);
    // Each call must report progress: the count is a running total that strictly grows, so a call
    // for zero new bytes would fail here.
    EXPECT_GT(received, previous);
    EXPECT_LE(received - previous, 64 * 1024);  // one chunk at a time, never the whole body
    previous = received;
  }
}

// With steps of at most 64 KiB, the 307205 bytes of the first case need at least 5 progress calls
// and the 204800 bytes of the second at least 4. Neither size is a multiple of 64 KiB, so a
// shorter step is always part of the run.
INSTANTIATE_TEST_SUITE_P(Framings, AppDioDownload,
                         ::testing::Values(DownloadCase{"ContentLength", TestResponse::Framing::ContentLength,
                                                        300 * 1024 + 5, true},
                                           DownloadCase{"Chunked", TestResponse::Framing::Chunked, 200 * 1024, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AppDioTest, RejectedDownloadWritesNothing) {
  server.handle("/gone", [](const TestRequest&) { return TestResponse::text("gone", 410); });
  const auto dest = tmp / "kept.txt";
  // An existing file shows more than a missing one would: the status has to be checked before the
  // target is opened, since opening it for writing would already empty it.
  std::ofstream(dest) << "kept";
  HttpRequestOptions options;
  options.validateStatus = acceptBelow400;
  HttpError error = failureOf(client.download(server.url("/gone"), dest, options, {}));
  EXPECT_EQ(error.status(), 410);
  EXPECT_EQ(readFile(dest), "kept");
}

TEST_F(AppDioTest, DownloadIntoAPlaceThatCannotHoldAFileFails) {
  server.handle("/file", [](const TestRequest&) { return TestResponse::text("content"); });
  std::filesystem::create_directories(tmp / "a-directory");
  // The first target has no parent directory, the second is itself a directory. Both requests
  // succeed as HTTP, so the failure is of kind Unknown, and its message has to name the path.
  for (const auto& dest : {tmp / "no-such-dir" / "file.bin", tmp / "a-directory"}) {
    HttpError error = failureOf(client.download(server.url("/file"), dest, {}, {}));
    EXPECT_EQ(error.kind(), HttpFailureKind::Unknown) << dest;
    EXPECT_NE(std::string(error.what()).find(dest.string()), std::string::npos) << error.what();
  }
  // Removing the partial file after a failure must not touch what was there before. An empty
  // directory is at risk, because std::filesystem::remove deletes those too.
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a-directory"));
}

TEST(AppDioNames, FailureKindsHaveLogNames) {
  const std::pair<HttpFailureKind, std::string_view> names[] = {
      {HttpFailureKind::ConnectionTimeout, "connectionTimeout"},
      {HttpFailureKind::ReceiveTimeout, "receiveTimeout"},
      {HttpFailureKind::BadCertificate, "badCertificate"},
      {HttpFailureKind::BadResponse, "badResponse"},
      {HttpFailureKind::ConnectionError, "connectionError"},
      {HttpFailureKind::Cancel, "cancel"},
      {HttpFailureKind::Unknown, "unknown"},
  };
  // The names are compared letter by letter, so renaming an enumerator without keeping its log
  // name shows up here.
  for (auto [kind, name] : names) EXPECT_EQ(failureKindName(kind), name);
}

}  // namespace
