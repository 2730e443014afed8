#include <winsock2.h>

#include "core/win_error.h"
#include "net/sockets.h"

namespace net {

bool startSockets() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

int pollSockets(pollfd* fds, size_t n, int timeoutMs) {
  return WSAPoll(fds, static_cast<ULONG>(n), timeoutMs);
}

void closeSocket(SocketHandle s) {
  closesocket(static_cast<SOCKET>(s));
}

bool setNonBlocking(SocketHandle s) {
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}

std::string socketErrorText(int code) {
  return core::winErrorText(static_cast<unsigned long>(code));
}

int lastSocketError() {
  return WSAGetLastError();
}

void clearLastSocketError() {
  WSASetLastError(0);
}

bool lastSocketErrorWouldBlock() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

}  // namespace net
