#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "core/os.h"
#include "webui/peer_owner.h"

namespace webui {

namespace {

// NLMSG_DATA without its C cast of our pointer.
const void* netlinkPayload(const nlmsghdr* h) {
  return reinterpret_cast<const char*>(h) + NLMSG_HDRLEN;
}

// The kernel's socket table answers for one exact connection (sock_diag): a few
// microseconds, whatever number of sockets (thousands in TIME_WAIT after a burst) the machine
// has. Nothing when the query itself cannot be made.
std::optional<std::optional<unsigned long>> ownerBySockDiag(const Endpoint& from,
                                                            const Endpoint& to) {
  const bool v6 = from.ip.find(':') != std::string::npos;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = v6 ? AF_INET6 : AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(from.port));
  msg.req.id.idiag_dport = htons(static_cast<uint16_t>(to.port));
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (inet_pton(v6 ? AF_INET6 : AF_INET, from.ip.c_str(), msg.req.id.idiag_src) != 1 ||
      inet_pton(v6 ? AF_INET6 : AF_INET, to.ip.c_str(), msg.req.id.idiag_dst) != 1)
    return std::optional<unsigned long>();

  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  alignas(nlmsghdr) char buf[8192];
  const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (got < 0) return std::nullopt;
  int n = static_cast<int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(netlinkPayload(h));
      // No such socket is an answer; any other error means the query is not available.
      if (err->error == -ENOENT) return std::optional<unsigned long>();
      return std::nullopt;
    }
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
      return std::optional<unsigned long>(
          static_cast<const inet_diag_msg*>(netlinkPayload(h))->idiag_uid);
  }
  return std::optional<unsigned long>();
}

}  // namespace

PeerOwner peerOwner(const Endpoint& local, const Endpoint& peer) {
  // The peer's socket: its local end is the client's address, its remote end is ours.
  std::optional<unsigned long> uid;
  std::string where = "the kernel's socket table";
  if (auto diag = ownerBySockDiag(peer, local)) {
    uid = *diag;
  } else {
    const char* table = peer.ip.find(':') == std::string::npos ? "/proc/net/tcp" : "/proc/net/tcp6";
    where = table;
    auto text = core::os::readFile(table);
    if (!text || !*text) return {PeerUser::Unknown, std::string("cannot read ") + table};
    uid = socketOwnerInProcNet(**text, peer, local);
  }
  if (!uid)
    return {PeerUser::Unknown,
            "no socket " + peer.ip + ":" + std::to_string(peer.port) + " in " + where};
  return {*uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other, ""};
}

}  // namespace webui
