/*
 * Sends requests through shellHttpRequest to a local test server and checks the JSON that comes
 * back. A response of whatever status gives its status, payload and headers, while a request
 * without a response gives status 0 and an error text. The fixture's send() runs the task through
 * finish(), which pumps the event loop until it is done, so tests read like plain calls. The /echo
 * handler returns method and body, and the server's request log shows what was really sent. The
 * timeout test builds its own objects under a fake clock.
 */
#include "app/platform/net/shell_http_request.h"

#include <gtest/gtest.h>

#include "support/pump_loop.h"
#include "support/silent_tcp_server.h"
#include "support/test_http_server.h"
#include "toolkit/async/clock.h"

using namespace lumbra;
using namespace lumbra::test;
using namespace std::chrono_literals;

namespace {

// Starts the task and pumps the loop until it ends. A task that hangs becomes an exception here,
// so the test fails instead of blocking the run.
Json finish(async::Task<Json> task) {
  auto probe = startTask(std::move(task));
  if (!pumpUntil([&] { return probe->done; })) throw std::runtime_error("task did not finish in time");
  // Has to come before the value is read: a task that threw left no value to dereference.
  probe->rethrow();
  return std::move(*probe->value);
}

class ShellHttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.handle("/echo", [](const TestRequest& r) {
      TestResponse response = TestResponse::text(r.method + " " + r.body);
      return response;
    });
  }

  Json send(ShellHttpRequest request) { return finish(shellHttpRequest(client, std::move(request))); }

  TestHttpServer server;
  // Declared after the server and so destroyed first, while the server it talked to still exists.
  AppDio client{30s, 60s};
};

TEST_F(ShellHttpRequestTest, MissingUrlSendsNothing) {
  // Compares the whole object, so the answer must have no payload or headers keys either.
  EXPECT_EQ(send({}), Json({{"status", 0}, {"error", "Missing url"}}));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ShellHttpRequestTest, ErrorStatusesAreAnswersWithBodyAndHeaders) {
  server.handle("/missing", [](const TestRequest&) {
    TestResponse r = TestResponse::text("not here", 404);
    r.headers.emplace_back("X-Reason", "gone");
    return r;
  });
  Json reply = send({.url = server.url("/missing")});
  EXPECT_EQ(reply["status"], 404);
  EXPECT_EQ(reply["payload"], "not here");
  // The server sent "X-Reason"; names in the reply are lower-cased, so callers look them up in
  // lower case.
  EXPECT_EQ(reply["headers"]["x-reason"], "gone");
  EXPECT_FALSE(reply.contains("error"));
}

TEST_F(ShellHttpRequestTest, MethodIsUpperCasedAndDefaultsToGet) {
  EXPECT_EQ(send({.url = server.url("/echo"), .method = "post", .body = Json("x")})["payload"], "POST x");
  // The trailing space is the separator from /echo, followed by an empty body.
  EXPECT_EQ(send({.url = server.url("/echo")})["payload"], "GET ");
}

TEST_F(ShellHttpRequestTest, RepeatedResponseHeadersAreJoined) {
  server.handle("/cookies", [](const TestRequest&) {
    TestResponse r = TestResponse::text("");
    r.headers.emplace_back("Set-Cookie", "a=1; Path=/");
    r.headers.emplace_back("Set-Cookie", "b=2");
    return r;
  });
  // A JSON object holds one value per name, so both headers are kept by joining them with ", " in
  // the order they arrived.
  EXPECT_EQ(send({.url = server.url("/cookies")})["headers"]["set-cookie"], "a=1; Path=/, b=2");
}

TEST_F(ShellHttpRequestTest, SendsRequestHeaders) {
  send({.url = server.url("/echo"), .headers = std::map<std::string, std::string>{{"X-Token", "t1"}}});
  EXPECT_EQ(server.requests().at(0).header("x-token"), "t1");
}

TEST_F(ShellHttpRequestTest, BytesModeAnswersBase64) {
  server.handle("/binary", [](const TestRequest&) {
    TestResponse r;
    // The length is given because the first byte is NUL; without it the string would end there and
    // be empty. The five bytes encode to eight characters, starting with 00 FF 10 as "AP8Q".
    r.body = std::string("\x00\xff\x10hi", 5);
    return r;
  });
  server.handle("/empty", [](const TestRequest&) {
    TestResponse r;
    r.status = 204;
    return r;
  });
  EXPECT_EQ(send({.url = server.url("/binary"), .responseType = "bytes"})["payload"], "AP8QaGk=");
  Json empty = send({.url = server.url("/empty"), .responseType = "bytes"});
  EXPECT_EQ(empty["status"], 204);
  // A missing key would read as null and not equal "", so this also shows that payload is present
  // for an empty body.
  EXPECT_EQ(empty["payload"], "");
}

TEST_F(ShellHttpRequestTest, TextThatIsNotUtf8StillMakesAJsonAnswer) {
  server.handle("/latin1", [](const TestRequest&) {
    TestResponse r;
    r.body = "caf\xe9";
    return r;
  });
  Json reply = send({.url = server.url("/latin1")});
  // 0xE9 alone is not valid UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD. The rest
  // of the text is kept.
  EXPECT_EQ(reply["payload"], "caf\xef\xbf\xbd");
  EXPECT_NO_THROW(reply.dump());
}

TEST_F(ShellHttpRequestTest, BodyKindDecidesTheContentType) {
  struct Case {
    Json body;
    std::optional<std::map<std::string, std::string>> headers;
    std::string sent;
    std::optional<std::string> contentType;
  };
  // Objects, strings and arrays of objects get a JSON content type by default; numbers, booleans
  // and arrays of numbers get none. A string is sent as it is, without JSON quotes. A content type
  // given by the caller wins over the default.
  const Case cases[] = {
      {Json({{"a", 1}}), std::nullopt, R"({"a":1})", "application/json"},
      {Json("plain words"), std::nullopt, "plain words", "application/json"},
      {Json::array({Json({{"a", 1}}), Json({{"b", 2}})}), std::nullopt, R"([{"a":1},{"b":2}])", "application/json"},
      {Json(42), std::nullopt, "42", std::nullopt},
      {Json::array({1, 2}), std::nullopt, "[1,2]", std::nullopt},
      {Json(true), std::nullopt, "true", std::nullopt},
      {Json({{"a", 1}}), std::map<std::string, std::string>{{"Content-Type", "text/plain"}}, R"({"a":1})",
       "text/plain"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    send({.url = server.url("/echo"), .method = "PUT", .headers = c.headers, .body = c.body});
    // Each case sends exactly one request, so the case index is also the index in the server's
    // log.
    TestRequest seen = server.requests().at(i);
    EXPECT_EQ(seen.body, c.sent) << c.body.dump();
    EXPECT_EQ(seen.header("content-type"), c.contentType) << c.body.dump();
  }
}

TEST_F(ShellHttpRequestTest, FailuresAnswerStatusZeroWithTheirText) {
  Json refused = send({.url = "https://127.0.0.1:" + std::to_string(closedLocalPort()) + "/"});
  EXPECT_EQ(refused["status"], 0);
  EXPECT_NE(refused["error"].get<std::string>().find("refused"), std::string::npos) << refused;
  EXPECT_FALSE(refused.contains("payload"));

  Json malformed = send({.url = "::nonsense"});
  EXPECT_EQ(malformed["status"], 0);
  // The text for a malformed URL is left open; it just must not be empty.
  EXPECT_FALSE(malformed["error"].get<std::string>().empty());
}

TEST(ShellHttpRequestTimeout, ServerSilentForSixtySecondsGivesStatusZero) {
  // Comes first so that the clock is already fake when the client is created and outlives it at
  // the end. This is also why the test does not use the fixture.
  async::ScopedFakeClock fake;
  TestHttpServer server;
  server.handle("/never", [](const TestRequest&) {
    TestResponse r;
    r.neverAnswer = true;
    return r;
  });
  AppDio client(30s, 60s);
  auto probe = startTask(shellHttpRequest(client, {.url = server.url("/never")}));
  // Time may move only once the request has reached the server, or the advance could hit the
  // connecting phase instead of the wait for a response.
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  fake->advance(59s);
  // Lets the loop run at 59 s, so that a timer set too short has the chance to fire and be
  // noticed. One more second reaches the limit of exactly 60 s.
  pumpFor(20ms);
  EXPECT_FALSE(probe->done);
  fake->advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return probe->done; }));
  EXPECT_EQ((*probe->value)["status"], 0);
  EXPECT_EQ((*probe->value)["error"], "The response did not begin within 60 s and the request was aborted");
}

}  // namespace
