// Addresses read from the system's socket structures, the same way on POSIX and Winsock: the
// raw bytes of an IP address (the LAN scan's interface list on both systems) and the two ends
// of a connected socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/sockets.h"

struct sockaddr;

namespace net {

// The 4 or 16 bytes of an IPv4 or IPv6 address; empty for null or another family.
std::vector<uint8_t> addressBytes(const sockaddr* sa);

struct SocketEnd {
  std::string ip;  // numeric, without brackets; empty when the system could not tell
  int port = 0;
};
// This side's address of a connected socket, and the peer's.
SocketEnd localEnd(SocketHandle s);
SocketEnd remoteEnd(SocketHandle s);

}  // namespace net
