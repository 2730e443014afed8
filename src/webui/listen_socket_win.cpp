#include <winsock2.h>

#include "webui/listen_socket.h"

namespace webui {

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

}  // namespace webui
