#include "net/socket_address.h"

#include <cstdlib>

#include "net/socket_system.h"

namespace net {
namespace {

// The address getsockname (peer: getpeername) gives for s, numeric.
SocketEnd endOf(SocketHandle s, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  const NativeSocket ns = static_cast<NativeSocket>(s);
  if ((peer ? ::getpeername(ns, sa, &len) : ::getsockname(ns, sa, &len)) != 0) return {};
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  if (::getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  return {host, std::atoi(port)};
}

}  // namespace

std::vector<uint8_t> addressBytes(const sockaddr* sa) {
  if (!sa) return {};
  if (sa->sa_family == AF_INET) {
    auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    return {p, p + 4};
  }
  if (sa->sa_family == AF_INET6) {
    auto* p =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return {p, p + 16};
  }
  return {};
}

SocketEnd localEnd(SocketHandle s) {
  return endOf(s, false);
}

SocketEnd remoteEnd(SocketHandle s) {
  return endOf(s, true);
}

}  // namespace net
