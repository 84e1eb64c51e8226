// Who owns the other end of a loopback TCP connection, asked of the kernel's
// socket diagnostics (NETLINK_SOCK_DIAG, inet_diag): the user id of the
// socket that has the connection's four-tuple the other way round. Any
// process of any user can connect to 127.0.0.1; this is how the local server
// tells its own user's clients from everyone else's.
//
// One instance per thread: it holds one netlink socket and is not shared.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumbra {

struct PeerOwnerResult {
  std::optional<uid_t> uid;  // absent when the owner could not be identified
  std::string error;         // why, when absent
};

class PeerOwner {
 public:
  // Throws std::system_error when the kernel offers no socket diagnostics.
  PeerOwner();
  ~PeerOwner();
  PeerOwner(const PeerOwner&) = delete;
  PeerOwner& operator=(const PeerOwner&) = delete;

  // The owner of the connected TCP socket whose own address is `peer` and
  // whose remote address is `local`: the client's end of a connection that
  // was accepted at `local` from `peer`. A listening or closed socket that
  // happens to match is not an owner.
  PeerOwnerResult ownerOf(const sockaddr_in& peer, const sockaddr_in& local);

  // Connects to itself over loopback and looks the connection up, so that a
  // kernel without inet_diag shows at start instead of refusing every client
  // later. Throws std::runtime_error with the reason when it fails.
  static void checkAvailable();

 private:
  int m_fd = -1;
  std::uint32_t m_sequence = 0;
};

}  // namespace lumbra
