// TCP connections for the LAN output and the scan: POSIX sockets and Winsock behind one
// small interface (socket_posix.cpp / socket_win.cpp); waiting and error texts come from the
// shared socket layer (net/sockets.h). A connect is aborted at once when its context ends,
// writes run under a deadline. On Linux the socket tells how much the printer has not yet
// acknowledged (SIOCOUTQ); Winsock tells it only where the system has SIO_TCP_INFO, so its
// connections also use a fixed 64 KiB send buffer to keep what is still in flight after the
// last send small.
//
// A connection resets when it is closed (SO_LINGER zero), unless keepUnsentOnClose was called:
// an agent that dies mid-ticket (a crash, kill -9, a stop that gave up) has its socket closed
// by the system, and a reset drops what the printer has not taken yet, so the ticket is
// visibly cut instead of printing in full while the journal says it never finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace spooler {

// "host:port", or "[host]:port" when the host contains a colon (an IPv6 literal).
std::string joinHostPort(std::string_view host, int64_t port);
// The inverse: host without brackets and the port text; fails on a missing port.
core::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// An open connection; the destructor closes it (with a reset, see above).
class TCPConn {
 public:
  virtual ~TCPConn() = default;
  // One send: waits until the socket takes at least one byte, or fails with "i/o timeout"
  // once the write deadline has passed. Returns how many bytes were taken.
  virtual core::Result<size_t> write(std::string_view data) = 0;
  virtual void setWriteDeadline(core::Clock::time_point when) = 0;
  // Ends the sending side: the peer reads the end of the stream after the bytes so far.
  virtual core::Result<void> shutdownWrite() = 0;

  struct ReadResult {
    size_t n = 0;           // bytes placed in the buffer
    bool closed = false;    // the peer ended its side (no more bytes will come)
    bool reset = false;     // the peer reset the connection
    bool timedOut = false;  // nothing happened before `until`
  };
  // Waits until bytes arrive (at most size), the peer closes or resets, or `until` passes.
  virtual core::Result<ReadResult> read(char* buf, size_t size, core::Clock::time_point until) = 0;
  // True once a write or read has seen the peer reset the connection.
  virtual bool wasReset() const = 0;
  // Sequence space written but not yet acknowledged by the peer's system (the end-of-stream
  // mark counts one), or nullopt where the system does not tell.
  virtual std::optional<size_t> unacknowledged() = 0;
  // The job is delivered: the close from here ends the stream normally, delivering anything
  // still queued, instead of resetting the connection.
  virtual void keepUnsentOnClose() = 0;
};

// Connects to address ("host:port" or "[v6]:port"), waiting at most timeout; when ctx is
// given, its end aborts the connect ("operation was canceled").
core::Result<std::unique_ptr<TCPConn>> dialTCP(const std::string& address,
                                               std::chrono::milliseconds timeout,
                                               const core::Context* ctx = nullptr);

// The platform's half of dialTCP (socket_posix.cpp / socket_win.cpp): looks host and port up
// and connects to each address in turn until one answers, `until` passes or ctx ends.
core::Result<std::unique_ptr<TCPConn>> dialHost(const std::string& host, const std::string& port,
                                                core::Clock::time_point until,
                                                const core::Context* ctx);

}  // namespace spooler
