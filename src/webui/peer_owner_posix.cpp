#include <unistd.h>

#include "core/os.h"
#include "webui/peer_owner.h"

namespace webui {

PeerOwner peerOwner(const Endpoint& local, const Endpoint& peer) {
  const char* table = peer.ip.find(':') == std::string::npos ? "/proc/net/tcp" : "/proc/net/tcp6";
  auto text = core::os::readFile(table);
  if (!text || !*text) return {PeerUser::Unknown, std::string("cannot read ") + table};
  // The peer's socket: its local end is the client's address, its remote end is ours.
  auto uid = socketOwnerInProcNet(**text, peer, local);
  if (!uid)
    return {PeerUser::Unknown,
            "no socket " + peer.ip + ":" + std::to_string(peer.port) + " in " + table};
  return {*uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other, ""};
}

}  // namespace webui
