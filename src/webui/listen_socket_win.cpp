/*
 * The same helpers over Winsock, whose errors are read with WSAGetLastError and not from errno.
 * That value is kept per thread and later socket calls may replace it, so it must be read straight
 * after the failure.
 */
#include <winsock2.h>

#include "core/win_error.h"
#include "webui/listen_socket.h"

namespace webui {

int pollSockets(pollfd* fds, size_t n, int timeoutMs) {
  return WSAPoll(fds, static_cast<ULONG>(n), timeoutMs);
}

void setListenSocketOptions(std::intptr_t sock) {
  const SOCKET s = static_cast<SOCKET>(sock);
  BOOL yes = TRUE;
  // Exclusive use has to be set before bind to take effect.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

void setConnectionSocketOptions(std::intptr_t sock) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(sock), IPPROTO_TCP, TCP_NODELAY,
             reinterpret_cast<const char*>(&yes), sizeof(yes));
}

bool lastSocketErrorWouldBlock() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

void clearLastSocketError() {
  WSASetLastError(0);
}

std::string lastSocketErrorText() {
  const int e = WSAGetLastError();
  // Zero is no error code to look up, so it gets a fixed text.
  if (e == 0) return "cannot listen on this address";
  return core::winErrorText(static_cast<unsigned long>(e));
}

}  // namespace webui
