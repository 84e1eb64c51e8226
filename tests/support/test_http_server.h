// An HTTPS (or plain HTTP) server on 127.0.0.1 for tests, on a thread and
// GMainContext of its own, so the code under test can run its own loop freely.
//
//   TestHttpServer server;                        // HTTPS, the tests' local identity
//   server.handle("/hello", [](const TestRequest& r) { return TestResponse::text("hi"); });
//   client.request(server.url("/hello"), ...);    // https://127.0.0.1:PORT/hello
//   EXPECT_EQ(server.requests().at(0).method, "GET");
//
// Handlers run on the server thread: they must not touch the test's state
// without their own locking (returning a response built from the request is
// always fine). A path without a handler answers 404 "Not found".
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumbra::test {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
  std::string method;
  std::string path;
  std::string query;    // without "?", empty when none
  TestHeaders headers;  // names lower-cased, in arrival order
  std::string body;
  int clientPort = 0;  // the same for requests that share one kept-alive connection

  std::optional<std::string> header(std::string_view name) const;  // first value
};

struct TestResponse {
  enum class Framing { ContentLength, Chunked };

  int status = 200;
  TestHeaders headers;  // sent as given (repeat a name for several lines)
  std::string body;
  Framing framing = Framing::ContentLength;  // Chunked: no content-length
  std::chrono::milliseconds delay{0};        // answer after this long (real time)
  bool neverAnswer = false;                  // keep the request open and never answer it
  bool stallAfterBody = false;               // Chunked only: send the body, then never end the answer

  static TestResponse text(std::string body, int status = 200);
  static TestResponse redirect(std::string location, int status = 302);
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

// A PEM certificate and its private key.
struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;

  // The local server identity of the tests (lumbra::testing::testIdentity()).
  static TlsIdentity local();
  // A fresh self-signed identity for localhost/127.0.0.1 that nothing trusts,
  // made with the openssl program in $TMPDIR. Cached for the process.
  static TlsIdentity foreign();
};

class TestHttpServer {
 public:
  enum class Transport { Https, Http };

  // HTTPS with the tests' local identity.
  TestHttpServer();
  // Transport::Http ignores `identity`; Https defaults to TlsIdentity::local().
  explicit TestHttpServer(Transport transport, std::optional<TlsIdentity> identity = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Serves `path` (exact match, without query). May be called at any time.
  void handle(std::string path, TestHandler handler);
  // Registers `path` as a chain of 302 redirects ending at `target`, and gives
  // the URL whose request is redirected exactly `hops` times before reaching it.
  std::string addRedirectChain(std::string path, int hops, std::string target);

  int port() const { return m_port; }
  // "https://127.0.0.1:PORT" (or http) followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery) const;
  // The same with the host name "localhost".
  std::string localhostUrl(std::string_view pathAndQuery) const;

  // Every request seen so far, in arrival order (recorded before its handler runs).
  std::vector<TestRequest> requests() const;
  std::size_t requestCount() const;

 private:
  struct Loop;
  void serve(std::optional<TlsIdentity> identity);
  friend struct Loop;

  Transport m_transport;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::map<std::string, TestHandler> m_handlers;
  std::vector<TestRequest> m_requests;
  std::unique_ptr<Loop> m_loop;
  std::thread m_thread;
};

}  // namespace lumbra::test
