/*
 * Words errno for a failed listen; clear it before the socket calls, or an older failure is
 * reported.
 */
#include <cerrno>
#include <cstring>

#include "webui/socket_error.h"

namespace webui {

void clearLastSocketError() { errno = 0; }

std::string lastSocketErrorText() {
  const int e = errno;
  if (e == 0) return "cannot listen on this address";
  return std::strerror(e);
}

}  // namespace webui
