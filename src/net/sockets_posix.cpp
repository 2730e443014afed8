#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/sockets.h"

namespace net {

bool startSockets() {
  return true;
}

int pollSockets(pollfd* fds, size_t n, int timeoutMs) {
  return ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
}

void closeSocket(SocketHandle s) {
  ::close(static_cast<int>(s));
}

bool setNonBlocking(SocketHandle s) {
  const int fd = static_cast<int>(s);
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string socketErrorText(int code) {
  return std::strerror(code);
}

int lastSocketError() {
  return errno;
}

void clearLastSocketError() {
  errno = 0;
}

bool lastSocketErrorWouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace net
