// The LAN output: raw bytes to a receipt printer over TCP (port 9100 by default).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "spooler/spooler.h"

namespace spooler {

// The waits of one LAN job besides the connect/idle time-out.
struct TCPWaits {
  // For the answer to the status query before the job.
  std::chrono::milliseconds status{300};
  // For the printer to close its side once it has taken every byte; a printer still
  // connected after this has printed (some keep the connection open).
  std::chrono::milliseconds close{2000};
  // For the whole job, however steadily the printer takes it.
  std::chrono::milliseconds job{std::chrono::minutes(5)};
};

class TCPSpooler : public Spooler {
 public:
  TCPSpooler(std::string host, int64_t port, std::chrono::milliseconds timeout, TCPWaits waits = {})
      : host_(std::move(host)), port_(port), timeout_(timeout), waits_(waits) {}
  // "TCP host:port", the host exactly as configured (no brackets for IPv6).
  static std::string nameFor(const std::string& host, int64_t port);
  std::string Name() const override { return nameFor(host_, port_); }
  // Asks the printer's status first (a printer reporting paper out, cover open or off-line
  // gets nothing), sends the bytes, ends the stream and waits for the printer's close: the
  // job counts as printed only once the printer has taken it.
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;

 private:
  const std::string host_;
  const int64_t port_;
  // The connect time-out, and the longest the printer may take no byte.
  const std::chrono::milliseconds timeout_;
  const TCPWaits waits_;
};

// A configured port of 0 or less means 9100.
inline int64_t lanPortOrDefault(int64_t port) {
  return port <= 0 ? 9100 : port;
}

// The port through lanPortOrDefault; the time-out is always 8 seconds.
std::shared_ptr<TCPSpooler> NewTCPSpooler(std::string host, int64_t port);

}  // namespace spooler
