#include "net/sockets.h"

#include <algorithm>

#include "net/socket_system.h"

namespace net {

using Clock = std::chrono::steady_clock;

int waitMillis(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool waitSocket(SocketHandle s, short events, Clock::time_point deadline) {
  using namespace std::chrono_literals;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{};
    p.fd = static_cast<NativeSocket>(s);
    p.events = events;
    const int n = pollSockets(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (n > 0) return true;
    if (n < 0 && !lastSocketErrorWouldBlock()) return false;
  }
}

}  // namespace net
