// A plain TCP server on 127.0.0.1 that the test drives step by step from its
// own thread: it takes one connection, reads the request head, and sends
// exactly the bytes it is handed, when it is told to. For answers that no
// HTTP server library produces on demand, such as a chunked body whose
// framing arrives a byte at a time.
//
//   ScriptedTcpServer raw;
//   auto probe = startTask(client.request(raw.url(), {}, {}));
//   ASSERT_TRUE(pumpUntil([&] { return raw.requestArrived(); }));
//   raw.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
#pragma once

#include <string>
#include <string_view>

namespace lumbra::test {

class ScriptedTcpServer {
 public:
  ScriptedTcpServer();
  ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path = "/") const;
  // Takes the connection and reads what it has sent so far; whether a whole
  // request head is in. Never blocks, so it suits pumpUntil.
  bool requestArrived();
  // Sends `bytes` on the connection and returns once the client's side of
  // it has received them (not necessarily read them). Throws when there is
  // no connection or it fails.
  void send(std::string_view bytes);

 private:
  int m_listener = -1;
  int m_connection = -1;
  int m_port = 0;
  std::string m_received;
};

}  // namespace lumbra::test
