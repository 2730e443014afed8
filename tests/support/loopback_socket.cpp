/*
 * Checks loopback addresses, words socket errors and waits on one socket, for both platforms'
 * peers.
 */
#include "tests/support/loopback_socket.h"

#include <cstdint>

#include "net/socket_system.h"

namespace spooler::testing {

bool loopbackAddress(const std::string& ip, int port, sockaddr_in* out) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
    return false;
  *out = a;
  return true;
}

core::Error socketCallError(const char* what) {
  return core::Error(std::string(what) + ": " + net::socketErrorText(net::lastSocketError()));
}

bool readable(net::SocketHandle s, std::chrono::milliseconds timeout) {
  pollfd p{};
  p.fd = static_cast<net::NativeSocket>(s);
  p.events = POLLIN;
  // A count other than 1, as after a timeout, reads as false.
  return net::pollSockets(&p, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace spooler::testing
