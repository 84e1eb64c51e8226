// A synchronous HTTPS client for tests of the local file server. Requests run
// on a thread of the client's own, with its own GLib main context and libsoup
// session, so a test can block on an answer while the server's threads (and
// the test's own main context) carry on. Only the tests' local identity
// (testIdentity()) is accepted.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumbra::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lowerCaseName) const;
};

class SoupTestClient {
 public:
  SoupTestClient();
  ~SoupTestClient();
  SoupTestClient(const SoupTestClient&) = delete;
  SoupTestClient& operator=(const SoupTestClient&) = delete;

  HttpResponse request(const std::string& method, const std::string& url, const HeaderList& headers = {});
  HttpResponse get(const std::string& url, const HeaderList& headers = {}) { return request("GET", url, headers); }

  // Sends `head` (request line and headers; "Connection: close" is added)
  // byte for byte over TLS to 127.0.0.1:port, for paths and headers that a
  // URL parser would tidy up. Reads the answer until the server closes.
  HttpResponse raw(int port, const std::string& head);

  // A response read piece by piece; the body is left on the connection.
  class Stream {
   public:
    ~Stream();
    const HttpResponse& head() const { return m_head; }
    // Up to n bytes; empty at the end of the body.
    std::string read(std::size_t n);
    std::string readAll();
    // Drops the connection, whatever is left of the body.
    void abort();

   private:
    friend class SoupTestClient;
    Stream(SoupTestClient& client) : m_client(client) {}
    SoupTestClient& m_client;
    HttpResponse m_head;
    GObject* m_session = nullptr;  // one session per stream, so abort() closes its socket
    GInputStream* m_body = nullptr;
  };
  std::unique_ptr<Stream> open(const std::string& method, const std::string& url, const HeaderList& headers = {});

 private:
  void run(std::function<void()> job);

  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GObject* m_session = nullptr;
  std::thread m_thread;
};

}  // namespace lumbra::testing
