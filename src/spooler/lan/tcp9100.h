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
  std::string Name() const override;
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;

  const std::string& host() const { return host_; }
  int64_t port() const { return port_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  const std::string host_;
  const int64_t port_;
  const std::chrono::milliseconds timeout_;  // connect time-out and whole-job write deadline
};

// A port of 0 or less becomes 9100; the time-out is always 8 seconds.
std::shared_ptr<TCPSpooler> NewTCPSpooler(std::string host, int64_t port);

}  // namespace spooler
