// The cost of the transport's peer check: one sock_diag lookup of the
// client end of a loopback connection, as done for every accepted
// connection. Prints "peer_check_us MEDIAN" over CONNECTIONS lookups.
//
//   lumbra-peer-check-cost [CONNECTIONS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/server/peer_owner.h"

// Opens every connection before the first lookup and keeps them all open, so each lookup runs with
// both ends of all of them present.
int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof server;
  // The port is left at 0, so bind picks a free one; getsockname writes it back into server, which
  // the connects and the lookups use.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 || ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &n) != 0) {
    std::perror("listen");
    return 1;
  }

  std::vector<int> fds;
  std::vector<sockaddr_in> peers;
  for (int i = 0; i < connections; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    if (::connect(c, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      std::perror("connect");
      return 1;
    }
    sockaddr_in peer{};
    // accept overwrites the length, so it is set again each time.
    n = sizeof peer;
    const int a = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &n);
    fds.push_back(c);
    fds.push_back(a);
    peers.push_back(peer);
  }

  lumbra::PeerOwner owner;
  std::vector<double> us;
  int unidentified = 0;
  for (const auto& peer : peers) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto found = owner.ownerOf(peer, server);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!found.uid) ++unidentified;
  }
  // Sorted for the positions read below: with 1000 lookups, us[500] is the median and us[990] the
  // p99.
  std::sort(us.begin(), us.end());
  std::printf("peer check over %d open connections: median %.1f us, p99 %.1f us, %d unidentified\n", connections,
              us[us.size() / 2], us[us.size() * 99 / 100], unidentified);
  std::printf("peer_check_us %.1f\n", us[us.size() / 2]);
  for (int fd : fds) ::close(fd);
  ::close(listener);
  // A lookup that found no uid makes the run fail, although its time is in the figures.
  return unidentified == 0 ? 0 : 1;
}
