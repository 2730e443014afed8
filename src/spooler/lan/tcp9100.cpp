#include "spooler/lan/tcp9100.h"

#include "spooler/lan/socket.h"

namespace spooler {

std::string TCPSpooler::nameFor(const std::string& host, int64_t port) {
  return "TCP " + host + ":" + std::to_string(port);
}

std::shared_ptr<TCPSpooler> NewTCPSpooler(std::string host, int64_t port) {
  return std::make_shared<TCPSpooler>(std::move(host), lanPortOrDefault(port),
                                      std::chrono::seconds(8));
}

// The stream carries no document name, and nothing is ever read back from the printer.
core::Result<void> TCPSpooler::WriteRaw(const std::string&, std::string_view data) {
  const std::string address = joinHostPort(host_, port_);
  auto conn = dialTCP(address, timeout_);
  if (!conn) return core::failWrap("connect " + address + " failed", conn.error());
  // One deadline for the whole job, so a printer that stops reading cannot hold the poll
  // loop longer than the time-out.
  (*conn)->setWriteDeadline(core::Clock::now() + timeout_);
  size_t written = 0;
  while (written < data.size()) {
    auto n = (*conn)->write(data.substr(written));
    if (!n) {
      return core::failWrap("write to " + address + " failed after " + std::to_string(written) +
                                "/" + std::to_string(data.size()) + " bytes",
                            n.error());
    }
    written += *n;
  }
  return {};
}

}  // namespace spooler
