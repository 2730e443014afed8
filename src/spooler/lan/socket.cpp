#include "spooler/lan/socket.h"

namespace spooler {

std::string joinHostPort(std::string_view host, int64_t port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string out;
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

core::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  auto missing = [&] {
    return core::fail("address " + std::string(address) + ": missing port in address");
  };
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    // The bracket must be followed directly by a colon: [::1]:9100 gives ::1 and 9100, while [::1]
    // alone fails.
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return missing();
    return std::pair{std::string(address.substr(1, close - 1)),
                     std::string(address.substr(close + 2))};
  }
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return missing();
  // The port text is returned unchecked, so an address ending in a colon succeeds with an empty
  // port.
  return std::pair{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

core::Result<std::unique_ptr<TCPConn>> dialTCP(const std::string& address,
                                               std::chrono::milliseconds timeout,
                                               const core::Context* ctx) {
  const auto until = core::Clock::now() + timeout;
  if (ctx && ctx->done()) return core::fail("operation was canceled");
  auto hp = splitHostPort(address);
  if (!hp) return core::fail(hp.error());
  return dialHost(hp->first, hp->second, until, ctx);
}

}  // namespace spooler
