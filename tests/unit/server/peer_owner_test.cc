// Only the user who runs the server is served: the kernel is asked who owns
// the other end of each connection, before TLS, and anyone else is closed on.
#include "app/server/peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/raw_socket.h"
#include "support/tls_test_client.h"
#include "support/transport_fixture.h"

namespace lumbra::testing {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A loopback connection seen from both ends.
struct Loopback {
  int listener = -1, client = -1, accepted = -1;
  sockaddr_in server{}, peer{};

  Loopback() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof server;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &n) != 0)
      return;  // accepted stays -1, which the tests check
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return;
    n = sizeof peer;
    accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &n);
  }
  ~Loopback() {
    for (int fd : {listener, client, accepted})
      if (fd >= 0) ::close(fd);
  }
};

TEST(PeerOwnerTest, FindsTheOwnerOfTheClientEndOfALoopbackConnection) {
  Loopback link;
  ASSERT_GE(link.accepted, 0);
  PeerOwner owner;
  const PeerOwnerResult found = owner.ownerOf(link.peer, link.server);
  ASSERT_TRUE(found.uid) << found.error;
  EXPECT_EQ(*found.uid, ::geteuid());
  EXPECT_NO_THROW(PeerOwner::checkAvailable());
}

TEST(PeerOwnerTest, NoOwnerForAConnectionThatIsGoneOrNeverWas) {
  PeerOwner owner;
  {
    Loopback link;
    ASSERT_TRUE(owner.ownerOf(link.peer, link.server).uid);
    // The client goes: its end lingers in time-wait, which owns nothing.
    ::close(link.client);
    link.client = -1;
    ::close(link.accepted);
    link.accepted = -1;
    ::usleep(50'000);
    const PeerOwnerResult gone = owner.ownerOf(link.peer, link.server);
    EXPECT_FALSE(gone.uid);
    EXPECT_FALSE(gone.error.empty());
  }
  sockaddr_in nowhere{};
  nowhere.sin_family = AF_INET;
  nowhere.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  nowhere.sin_port = htons(9);
  sockaddr_in other = nowhere;
  other.sin_port = htons(10);
  const PeerOwnerResult none = owner.ownerOf(nowhere, other);
  EXPECT_FALSE(none.uid);
  EXPECT_NE(none.error.find("no socket"), std::string::npos) << none.error;
}

// What a client of another user saw.
enum ChildOutcome { kClosedOnIt = 0, kGotBytes = 2, kNoAnswer = 3, kCannotConnect = 4, kCannotSwitchUser = 5 };

// Runs in a forked child before any thread exists in it: becomes `uid`,
// waits for the port, and connects twice, each time sending a ClientHello.
[[noreturn]] void runClientAs(uid_t uid, int portPipe, const std::string& hello) {
  if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(kCannotSwitchUser);
  int port = 0;
  if (::read(portPipe, &port, sizeof port) != sizeof port) ::_exit(kCannotConnect);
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
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n > 0) ::_exit(kGotBytes);  // a ServerHello: it was served
    ::close(fd);
  }
  ::_exit(kClosedOnIt);
}

class PeerCheckTest : public TransportFixture {};

TEST_F(PeerCheckTest, AnotherUsersClientIsClosedOnBeforeTlsWhileThisUsersIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid " << kNobody << ")";
  handler->on("/health", [](const HttpRequest&) { return textAnswer(200, "OK"); });
  const std::string hello = tlsClientHello();
  int portPipe[2];
  ASSERT_EQ(::pipe(portPipe), 0);
  // Forked before the server's threads exist.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(portPipe[1]);
    runClientAs(kNobody, portPipe[0], hello);
  }
  ::close(portPipe[0]);
  startServer();
  ASSERT_EQ(::write(portPipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(portPipe[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kClosedOnIt);

  TlsTestClient mine(port);
  EXPECT_EQ(mine.get("/health").body, "OK");
  // Two refused connections, one line.
  EXPECT_EQ(log.count("Refused connections from user 65534"), 1u);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, TransportLogLevel::Warn);
}

}  // namespace
}  // namespace lumbra::testing
