// TCP connections for the LAN output and the scan: POSIX sockets and Winsock behind one
// small interface (socket_posix.cpp / socket_win.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace spooler {

// "host:port", or "[host]:port" when the host contains a colon (an IPv6 literal).
std::string joinHostPort(std::string_view host, int64_t port);
// The inverse: host without brackets and the port text; fails on a missing port.
core::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// An open connection; the destructor closes it.
class TCPConn {
 public:
  virtual ~TCPConn() = default;
  // One send: waits until the socket takes at least one byte, or fails with "i/o timeout"
  // once the write deadline has passed. Returns how many bytes were taken.
  virtual core::Result<size_t> write(std::string_view data) = 0;
  virtual void setWriteDeadline(core::Clock::time_point when) = 0;
};

// Connects to address ("host:port" or "[v6]:port"), waiting at most timeout; when ctx is
// given, its end aborts the connect ("operation was canceled").
core::Result<std::unique_ptr<TCPConn>> dialTCP(const std::string& address,
                                               std::chrono::milliseconds timeout,
                                               const core::Context* ctx = nullptr);

}  // namespace spooler
