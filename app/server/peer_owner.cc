/*
 * Finds out which user owns the other end of a loopback TCP connection by asking the kernel over a
 * NETLINK_SOCK_DIAG socket. ownerOf() sends one request naming the client's socket, then reads
 * answers until one with the same sequence number settles the matter; a failure comes back as an
 * empty uid with a reason, not as an exception. The descriptor and the sequence counter belong to
 * the instance and have no lock, so an instance serves one thread at a time. checkAvailable() runs
 * the same query on a connection of its own making.
 */
#include "app/server/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace lumbra {

namespace {

// NLMSG_OK and NLMSG_NEXT over an unsigned count (the macros compare a
// signed length with the header's unsigned one).
bool fitsMessage(const nlmsghdr* h, std::size_t left) {
  // The order matters: nlmsg_len may be read only once a whole header is known to be there.
  // Requiring it to cover the header also makes each step move forward.
  return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
}

const void* messageData(const nlmsghdr* h) { return reinterpret_cast<const char*>(h) + NLMSG_HDRLEN; }

const nlmsghdr* nextMessage(const nlmsghdr* h, std::size_t& left) {
  // Messages are padded to 4 bytes, but the last one may come without its padding: with length 18
  // and 18 bytes left, the aligned step of 20 is cut to 18, so `left` becomes 0 and does not wrap.
  const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(h->nlmsg_len), left);
  left -= step;
  return reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(h) + step);
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// A descriptor closed when dropped; only for the self-check below.
struct ScopedFd {
  // May be -1 after a failed call; the destructor skips that. Copying is deleted so that no
  // descriptor is closed twice.
  int fd;
  explicit ScopedFd(int f) : fd(f) {}
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
};

std::string describe(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Only a socket at one end of a live connection has an owner worth asking
// about: a listener or a time-wait remnant found for the same tuple is not
// the client.
bool isConnectionState(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING: return true;
    default: return false;
  }
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

PeerOwner::PeerOwner() {
  m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open NETLINK_SOCK_DIAG");
  // The kernel answers at once; the bound only guards against a kernel that
  // never does.
  timeval timeout{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

PeerOwner::~PeerOwner() {
  if (m_fd >= 0) ::close(m_fd);
}

PeerOwnerResult PeerOwner::ownerOf(const sockaddr_in& peer, const sockaddr_in& local) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // one exact socket, not a dump
  // A new number for each question lets the loop below skip an answer that arrived after an
  // earlier call had timed out.
  request.header.nlmsg_seq = ++m_sequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The client's socket sees the connection from its side.
  request.body.id.idiag_sport = peer.sin_port;
  // Ports and addresses stay in network byte order, as the sockaddr fields hold them, both here
  // and in the comparison below.
  request.body.id.idiag_dport = local.sin_port;
  request.body.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  // No cookie is known for the socket, so the kernel is told to match by addresses and ports
  // alone.
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(m_fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return {std::nullopt, errnoText("sock_diag request failed")};

  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    // After the one-second receive timeout this fails too, and the caller gets an empty uid.
    const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, errnoText("sock_diag answer failed")};
    }
    auto left = static_cast<std::size_t>(got);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); fitsMessage(h, left); h = nextMessage(h, left)) {
      if (h->nlmsg_seq != m_sequence) continue;  // a late answer to an earlier question
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(messageData(h));
        // Error 0 is an acknowledgement and names no socket; real errors are negative errno
        // values, hence the sign change below.
        if (e->error == 0) continue;
        return {std::nullopt,
                "no socket " + describe(peer) + " -> " + describe(local) + ": " + std::strerror(-e->error)};
      }
      // NLMSG_LENGTH adds the header to the body size, so a message that passes holds a complete
      // inet_diag_msg for the cast.
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* found = static_cast<const inet_diag_msg*>(messageData(h));
      // The answer must name the very connection asked about before its uid counts.
      const bool same = found->id.idiag_sport == peer.sin_port && found->id.idiag_dport == local.sin_port &&
                        found->id.idiag_src[0] == peer.sin_addr.s_addr &&
                        found->id.idiag_dst[0] == local.sin_addr.s_addr;
      if (!same || !isConnectionState(found->idiag_state))
        return {std::nullopt, "no connected socket " + describe(peer) + " -> " + describe(local)};
      return {static_cast<uid_t>(found->idiag_uid), {}};
    }
  }
}

// Plays both ends of a loopback connection in one thread, then expects the client end to be
// reported as owned by this process's effective user. Throws std::runtime_error at the first step
// that fails; the descriptors close themselves on every way out.
void PeerOwner::checkAvailable() {
  ScopedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) throw std::runtime_error(errnoText("Peer check: socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left 0, so the system picks one and getsockname writes it back into `address`,
  // which then serves as the connect target and as the local end in the query.
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, 1) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(errnoText("Peer check: listen"));
  ScopedFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The connection completes in the listener's backlog, so connect can return before accept4 is
  // called on this same thread.
  if (client.fd < 0 || ::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error(errnoText("Peer check: connect"));
  sockaddr_in peer{};
  length = sizeof peer;
  ScopedFd accepted(::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (accepted.fd < 0) throw std::runtime_error(errnoText("Peer check: accept"));

  PeerOwner owner;
  const PeerOwnerResult result = owner.ownerOf(peer, address);
  if (!result.uid) throw std::runtime_error("Peer check: " + result.error);
  if (*result.uid != ::geteuid())
    throw std::runtime_error("Peer check: own connection reported as uid " + std::to_string(*result.uid));
}

}  // namespace lumbra
