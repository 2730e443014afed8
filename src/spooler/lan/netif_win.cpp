// winsock2.h must come before iphlpapi.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "core/system_function_win.h"
#include "core/win_error.h"
#include "net/socket_address.h"
#include "spooler/lan/netif.h"

namespace spooler {
namespace {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

GetAdaptersAddressesFn loadGetAdaptersAddresses() {
  // The static keeps the outcome of the first lookup for later calls, a null pointer included,
  // which the caller has to check for.
  static const auto fn =
      core::systemFunction<GetAdaptersAddressesFn>(L"iphlpapi.dll", "GetAdaptersAddresses");
  return fn;
}

// Turns a prefix length into mask bytes, up to eight bits at a time: 20 over 4 bytes gives 255,
// 255, 240, 0. A length beyond the mask stops at the last byte.
std::vector<uint8_t> maskOf(size_t bytes, unsigned prefixLen) {
  std::vector<uint8_t> m(bytes, 0);
  for (size_t i = 0; i < bytes && prefixLen > 0; ++i) {
    unsigned take = prefixLen >= 8 ? 8 : prefixLen;
    // The cast keeps the low byte of the shifted value: a take of 8 gives 0xff, and a take of 4
    // gives 0x0ff0, hence 0xf0.
    m[i] = static_cast<uint8_t>(0xff00 >> take);
    prefixLen -= take;
  }
  return m;
}

}  // namespace

core::Result<std::vector<NetInterface>> listNetInterfaces() {
  auto getAdapters = loadGetAdaptersAddresses();
  if (!getAdapters) return core::fail(core::winErrorText(GetLastError()));
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 15000;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = getAdapters(AF_UNSPEC, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()),
                     &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<NetInterface>{};
  if (rc != NO_ERROR) return core::fail(core::winErrorText(rc));

  std::vector<NetInterface> out;
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()); a; a = a->Next) {
    NetInterface n;
    n.name = a->FriendlyName ? core::fromWide(a->FriendlyName) : std::string(a->AdapterName);
    n.up = a->OperStatus == IfOperStatusUp;
    n.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    std::vector<InterfaceAddress> addrs;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      InterfaceAddress ia;
      ia.ip = net::addressBytes(u->Address.lpSockaddr);
      if (ia.ip.empty()) continue;
      ia.mask = maskOf(ia.ip.size(), u->OnLinkPrefixLength);
      addrs.push_back(std::move(ia));
    }
    n.addresses = std::move(addrs);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace spooler
