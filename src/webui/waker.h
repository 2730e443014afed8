// Wakes the web server's reader from its poll, from any other thread: a UDP socket on loopback
// that sends to itself, so the wake is one more socket in the same poll on both systems. Its
// own file because it is plain sockets, nothing of HTTP.
#pragma once

#include "net/sockets.h"

namespace webui {

class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // net::kNoSocket when the socket could not be made.
  net::SocketHandle fd() const { return sock_; }
  void wake();
  // Reads every wake sent so far, so the next poll sleeps again.
  void drain();

 private:
  net::SocketHandle sock_ = net::kNoSocket;
};

}  // namespace webui
