// winsock2.h must come before iphlpapi.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/system_function_win.h"
#include "core/win_error.h"
#include "webui/fresh_fetch.h"
#include "webui/peer_owner.h"

namespace webui {
namespace {

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

GetExtendedTcpTableFn loadGetExtendedTcpTable() {
  static const auto fn =
      core::systemFunction<GetExtendedTcpTableFn>(L"iphlpapi.dll", "GetExtendedTcpTable");
  return fn;
}

// The table rows keep ports in network byte order in the low 16 bits.
bool samePort(DWORD rowPort, int port) {
  return ntohs(static_cast<u_short>(rowPort)) == port;
}

// One build of the whole TCP table (with owner PIDs) of one address family.
struct TcpTable {
  std::vector<unsigned char> buf;
  DWORD err = NO_ERROR;
};

TcpTable fetchTcpTable(GetExtendedTcpTableFn get, ULONG family) {
  TcpTable t;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    t.err = get(t.buf.empty() ? nullptr : t.buf.data(), &size, FALSE, family,
                TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (t.err != ERROR_INSUFFICIENT_BUFFER) break;
    t.buf.resize(size + 4096);  // connections come and go between the calls
    size = static_cast<DWORD>(t.buf.size());
  }
  if (t.err != NO_ERROR) t.buf.clear();
  return t;
}

// Connections arriving together share the table builds (see fresh_fetch.h). Never destroyed:
// a request thread still looking up at exit must not wait on a destroyed one.
FreshFetch<TcpTable>& sharedTcpTable(GetExtendedTcpTableFn get, ULONG family) {
  static auto* v4 = new FreshFetch<TcpTable>([get] { return fetchTcpTable(get, AF_INET); });
  static auto* v6 = new FreshFetch<TcpTable>([get] { return fetchTcpTable(get, AF_INET6); });
  return family == AF_INET6 ? *v6 : *v4;
}

template <typename Row, typename Table>
std::optional<DWORD> findOwner(GetExtendedTcpTableFn get, ULONG family, const Endpoint& from,
                               const Endpoint& to,
                               bool (*sameAddr)(const Row&, const Endpoint&, bool), DWORD& err) {
  const std::shared_ptr<const TcpTable> t = sharedTcpTable(get, family).get();
  err = t->err;
  if (err != NO_ERROR) return std::nullopt;
  const auto* table = reinterpret_cast<const Table*>(t->buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const Row& r = table->table[i];
    if (sameAddr(r, from, true) && samePort(r.dwLocalPort, from.port) && sameAddr(r, to, false) &&
        samePort(r.dwRemotePort, to.port))
      return r.dwOwningPid;
  }
  return std::nullopt;
}

bool sameAddr4(const MIB_TCPROW_OWNER_PID& r, const Endpoint& e, bool local) {
  IN_ADDR a{};
  if (inet_pton(AF_INET, e.ip.c_str(), &a) != 1) return false;
  return (local ? r.dwLocalAddr : r.dwRemoteAddr) == a.S_un.S_addr;
}

bool sameAddr6(const MIB_TCP6ROW_OWNER_PID& r, const Endpoint& e, bool local) {
  IN6_ADDR a{};
  if (inet_pton(AF_INET6, e.ip.c_str(), &a) != 1) return false;
  return std::memcmp(local ? r.ucLocalAddr : r.ucRemoteAddr, a.u.Byte, 16) == 0;
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The user SID of a process's token; nothing (with err set) when it cannot be read.
std::optional<std::vector<unsigned char>> processUser(HANDLE process, DWORD& err) {
  HANDLE t = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &t)) {
    err = GetLastError();
    return std::nullopt;
  }
  UniqueHandle token(t);
  DWORD size = 0;
  GetTokenInformation(t, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size ? size : 1);
  if (!GetTokenInformation(t, TokenUser, buf.data(), size, &size)) {
    err = GetLastError();
    return std::nullopt;
  }
  auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
  const DWORD len = GetLengthSid(user->User.Sid);
  auto* sid = static_cast<unsigned char*>(user->User.Sid);
  return std::vector<unsigned char>(sid, sid + len);
}

}  // namespace

PeerOwner peerOwner(const Endpoint& local, const Endpoint& peer) {
  auto get = loadGetExtendedTcpTable();
  if (!get) return {PeerUser::Unknown, "GetExtendedTcpTable is not available"};
  DWORD err = 0;
  const bool v6 = peer.ip.find(':') != std::string::npos;
  // The peer's socket: its local end is the client's address, its remote end is ours.
  std::optional<DWORD> pid = v6 ? findOwner<MIB_TCP6ROW_OWNER_PID, MIB_TCP6TABLE_OWNER_PID>(
                                      get, AF_INET6, peer, local, sameAddr6, err)
                                : findOwner<MIB_TCPROW_OWNER_PID, MIB_TCPTABLE_OWNER_PID>(
                                      get, AF_INET, peer, local, sameAddr4, err);
  if (!pid) {
    if (err != NO_ERROR)
      return {PeerUser::Unknown, "GetExtendedTcpTable: " + core::winErrorText(err)};
    return {PeerUser::Unknown, "no connection from " + peer.ip + ":" + std::to_string(peer.port) +
                                   " in the TCP table"};
  }
  if (*pid == GetCurrentProcessId()) return {PeerUser::Same, ""};
  // Wine lists the connection but names no process for it.
  if (*pid == 0) return {PeerUser::Unknown, "the TCP table names no process for the connection"};
  static const std::optional<std::vector<unsigned char>> self = [] {
    DWORD e = 0;
    return processUser(GetCurrentProcess(), e);
  }();
  if (!self) return {PeerUser::Unknown, "cannot read this process's user"};
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process) {
    err = GetLastError();
    // Processes of this user are open to it; only another user's (or the system's) are not.
    if (err == ERROR_ACCESS_DENIED) return {PeerUser::Other, ""};
    return {PeerUser::Unknown,
            "OpenProcess(" + std::to_string(*pid) + "): " + core::winErrorText(err)};
  }
  auto user = processUser(process.get(), err);
  if (!user) {
    if (err == ERROR_ACCESS_DENIED) return {PeerUser::Other, ""};
    return {PeerUser::Unknown,
            "OpenProcessToken(" + std::to_string(*pid) + "): " + core::winErrorText(err)};
  }
  return {*user == *self ? PeerUser::Same : PeerUser::Other, ""};
}

}  // namespace webui
