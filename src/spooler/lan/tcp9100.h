// The LAN output: raw bytes to a receipt printer over TCP (port 9100 by default).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "spooler/spooler.h"

namespace spooler {

class TCPSpooler : public Spooler {
 public:
  TCPSpooler(std::string host, int64_t port, std::chrono::milliseconds timeout)
      : host_(std::move(host)), port_(port), timeout_(timeout) {}
  // "TCP host:port", the host exactly as configured (no brackets for IPv6).
  static std::string nameFor(const std::string& host, int64_t port);
  std::string Name() const override { return nameFor(host_, port_); }
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;

 private:
  const std::string host_;
  const int64_t port_;
  const std::chrono::milliseconds timeout_;  // connect time-out and whole-job write deadline
};

// A configured port of 0 or less means 9100.
inline int64_t lanPortOrDefault(int64_t port) {
  return port <= 0 ? 9100 : port;
}

// The port through lanPortOrDefault; the time-out is always 8 seconds.
std::shared_ptr<TCPSpooler> NewTCPSpooler(std::string host, int64_t port);

}  // namespace spooler
