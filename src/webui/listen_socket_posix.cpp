/*
 * Thin wrappers over poll, setsockopt and errno. The error helpers read the calling thread's
 * errno, so they must run right after the failed call, before another call overwrites it.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "webui/listen_socket.h"

namespace webui {

int pollSockets(pollfd* fds, size_t n, int timeoutMs) {
  return ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
}

void setListenSocketOptions(std::intptr_t sock) {
  const int fd = static_cast<int>(sock);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

void setConnectionSocketOptions(std::intptr_t sock) {
  int yes = 1;
  setsockopt(static_cast<int>(sock), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

bool lastSocketErrorWouldBlock() {
  // EINTR counts too: a signal cut the call short, which says nothing against the socket.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void clearLastSocketError() {
  errno = 0;
}

std::string lastSocketErrorText() {
  const int e = errno;
  // strerror(0) would describe success, so a zero errno gets a fixed text.
  if (e == 0) return "cannot listen on this address";
  return std::strerror(e);
}

}  // namespace webui
