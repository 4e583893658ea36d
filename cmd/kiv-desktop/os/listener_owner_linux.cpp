// The owner check's lookups on Linux: one socket diagnostics request
// (NETLINK_SOCK_DIAG, inet_diag) with the exact ends of the socket asked
// about. The kernel finds it as it would route a packet to it, so the cost
// does not grow with the number of sockets on the machine. Linux only.
#ifndef __linux__
#error "listener_owner_linux.cpp is for Linux builds"
#endif

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/kiv-desktop/os/listener_owner.h"
#include "internal/foundation/posix.h"

namespace kiv::desktop {
namespace {

bool bothIPv4(const IPAddress& a, const IPAddress& b) { return isIPv4Mapped(a) && isIPv4Mapped(b); }

void putAddress(__be32 (&to)[4], const IPAddress& ip, bool ipv4) {
  std::memset(to, 0, sizeof to);
  if (ipv4) {
    std::memcpy(to, ip.data() + 12, 4);
  } else {
    std::memcpy(to, ip.data(), 16);
  }
}

SocketRecord diagnose(const IPAddress& local, uint16_t localPort, const IPAddress& peer,
                      uint16_t peerPort) {
  SocketRecord record;
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return record;
  // The kernel answers while the request is being sent; the limit only
  // guards against a kernel that does not.
  const timeval limit{1, 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  // A listener's peer is the unspecified address of the local end's family.
  const bool ipv4 = peerPort == 0 ? isIPv4Mapped(local) : bothIPv4(local, peer);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = ipv4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(localPort);
  request.body.id.idiag_dport = htons(peerPort);
  putAddress(request.body.id.idiag_src, local, ipv4);
  putAddress(request.body.id.idiag_dst, peer, ipv4);
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (retryOnEintr([&] {
        return ::sendto(fd.get(), &request, sizeof request, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
      }) != static_cast<ssize_t>(sizeof request)) {
    return record;
  }

  alignas(nlmsghdr) char reply[8192];
  const ssize_t size = retryOnEintr([&] { return ::recv(fd.get(), reply, sizeof reply, 0); });
  if (size < static_cast<ssize_t>(sizeof(nlmsghdr))) return record;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(size))) return record;
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return record;
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (error->error == -ENOENT) record.found = SocketRecord::Found::none;
    return record;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return record;
  }
  const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  record.found = SocketRecord::Found::socket;
  record.owner = socket->idiag_uid;
  record.held = socket->idiag_inode != 0;
  return record;
}

}  // namespace

// The kernel always names a socket's owner; where it cannot be asked (no
// descriptor left for the netlink socket, a kernel without inet_diag), the
// answer is not taken on trust.
ListenerOwner connectionOwner(const std::optional<Connection>& connection) {
  if (!connection) return ListenerOwner::foreign;
  // The effective uid is the one the socket of a service started by this
  // launcher carries.
  const uint64_t user = ::geteuid();
  return answeringOwner(
      *connection, diagnose,
      [user](uint64_t uid) { return uid == user ? ListenerOwner::own : ListenerOwner::foreign; },
      ListenerOwner::foreign);
}

}  // namespace kiv::desktop
