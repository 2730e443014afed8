#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/socket_address.h"
#include "spooler/lan/netif.h"

namespace spooler {

core::Result<std::vector<NetInterface>> listNetInterfaces() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return core::fail(std::strerror(errno));
  std::vector<NetInterface> out;
  for (ifaddrs* a = head; a; a = a->ifa_next) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const NetInterface& n) { return n.name == a->ifa_name; });
    if (it == out.end()) {
      NetInterface n;
      n.name = a->ifa_name;
      n.up = (a->ifa_flags & IFF_UP) != 0;
      n.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
      n.addresses = std::vector<InterfaceAddress>{};
      out.push_back(std::move(n));
      it = out.end() - 1;
    }
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
      continue;
    InterfaceAddress ia;
    ia.ip = net::addressBytes(a->ifa_addr);
    if (a->ifa_netmask) ia.mask = net::addressBytes(a->ifa_netmask);
    it->addresses->push_back(std::move(ia));
  }
  ::freeifaddrs(head);
  return out;
}

}  // namespace spooler
