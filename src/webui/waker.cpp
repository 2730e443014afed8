/*
 * Binds a UDP socket to loopback and connects it to its own address, so that wake makes the same
 * socket readable and drain empties it again.
 */
#include "webui/waker.h"

#include "net/socket_system.h"

namespace webui {

Waker::Waker() {
  if (!net::startSockets()) return;
  const net::NativeSocket s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sock_ = static_cast<net::SocketHandle>(s);
  if (sock_ == net::kNoSocket) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zero port in a lets the system pick one; getsockname writes it back for connect to use.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    net::closeSocket(sock_);
    sock_ = net::kNoSocket;
    return;
  }
  // drain's loop ends by recv failing on an empty queue, which a blocking socket would wait on.
  net::setNonBlocking(sock_);
}

Waker::~Waker() {
  if (sock_ != net::kNoSocket) net::closeSocket(sock_);
}

void Waker::wake() {
  if (sock_ != net::kNoSocket) (void)::send(static_cast<net::NativeSocket>(sock_), "w", 1, 0);
}

void Waker::drain() {
  char buf[64];
  while (sock_ != net::kNoSocket &&
         ::recv(static_cast<net::NativeSocket>(sock_), buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace webui
