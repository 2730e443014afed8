// Test peer: a TCP listener on a loopback address (POSIX sockets or Winsock).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"

namespace spooler::testing {

class LoopbackListener {
 public:
  // Listens on ip:port (port 0: any free port). ip must be a 127.x address.
  static core::Result<std::unique_ptr<LoopbackListener>> open(const std::string& ip, int port = 0);
  virtual ~LoopbackListener() = default;
  virtual int port() const = 0;
  // Accepts one connection and reads it to its end.
  virtual core::Result<std::string> acceptAndReadAll(std::chrono::milliseconds timeout) = 0;
  // True when a connection is waiting to be accepted (does not wait).
  virtual bool hasPendingConnection() = 0;
};

}  // namespace spooler::testing
