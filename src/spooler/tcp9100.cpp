#include "spooler/tcp9100.h"

namespace spooler {

std::string TCPSpooler::Name() const { return "TCP " + host_ + ":" + std::to_string(port_); }

std::shared_ptr<TCPSpooler> NewTCPSpooler(std::string host, int64_t port) {
  if (port <= 0) port = 9100;
  return std::make_shared<TCPSpooler>(std::move(host), port, std::chrono::seconds(8));
}

// Until the socket layer lands, a write must never pretend to have printed.
core::Result<void> TCPSpooler::WriteRaw(const std::string&, std::string_view) {
  return core::fail("LAN TCP output is not available in this build");
}

}  // namespace spooler
