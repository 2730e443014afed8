#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "webui/listen_socket.h"

namespace webui {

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

}  // namespace webui
