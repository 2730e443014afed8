// Which local user a connection to the API comes from. The API has no login, so the socket's
// owner is what tells the user who runs the agent (and their browser) from another user of
// the same computer. Linux: the owner of the peer's socket from one exact sock_diag query,
// else its line in /proc/net/tcp{,6}; Windows: the user of the process that owns the peer's
// end in the TCP table (a process we may not open counts as another user's). Under Wine the
// table names no owning process, so the owner is unknown there; the server then allows the
// connection and logs that once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webui {

struct Endpoint {
  std::string ip;  // numeric, without brackets
  int port = 0;
};

enum class PeerUser { Same, Other, Unknown };

struct PeerOwner {
  PeerUser user = PeerUser::Unknown;
  std::string why;  // for Unknown: what could not be found out
};

// `local` is this server's end of the connection, `peer` the client's.
PeerOwner peerOwner(const Endpoint& local, const Endpoint& peer);

// The owning uid of the socket whose local end is `from` and remote end `to`, in the text of
// /proc/net/tcp or /proc/net/tcp6; nothing when no line matches. Portable, for tests.
std::optional<unsigned long> socketOwnerInProcNet(std::string_view table, const Endpoint& from,
                                                  const Endpoint& to);

}  // namespace webui
