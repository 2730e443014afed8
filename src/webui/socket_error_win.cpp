/*
 * Words Winsock's own per-thread error code, which errno does not carry; clear it before the calls
 * to be judged.
 */
#include <winsock2.h>

#include "core/win_error.h"
#include "webui/socket_error.h"

namespace webui {

void clearLastSocketError() { WSASetLastError(0); }

std::string lastSocketErrorText() {
  const int e = WSAGetLastError();
  if (e == 0) return "cannot listen on this address";
  return core::winErrorText(static_cast<unsigned long>(e));
}

}  // namespace webui
