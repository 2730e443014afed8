// Test peers on loopback addresses (POSIX sockets or Winsock, over the socket layer in
// net/sockets.h): a TCP listener, and raw client connections for tests of our own servers.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/socket_address.h"

namespace spooler::testing {

// True for a Windows build running under Wine, whose sockets report a peer's reset after the
// end of the stream as a plain close (a real Windows reports the reset).
bool runningUnderWine();

// One end of a loopback connection: the listener's side of an accepted one, or a client's.
class PeerConn {
 public:
  struct Got {
    std::string data;
    bool eof = false;       // the other side ended its stream
    bool timedOut = false;  // nothing came in time
    bool failed = false;    // reset or other error
  };
  virtual ~PeerConn() = default;
  virtual Got recv(size_t max, std::chrono::milliseconds timeout) = 0;
  // Sends all of data (blocking); false when the connection failed first.
  virtual bool send(std::string_view data) = 0;
  // Closes at once with a reset (linger zero), as a printer that drops the connection.
  virtual void closeWithReset() = 0;
  // The address of this end and of the other one.
  virtual net::SocketEnd localEnd() const = 0;
  virtual net::SocketEnd remoteEnd() const = 0;
};

// A client's connection to ip:port (a 127.x address), connected when it returns; null when it
// could not connect.
std::unique_ptr<PeerConn> connectLoopback(const std::string& ip, int port);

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
  // Accepts one connection (null when none came in time).
  virtual std::unique_ptr<PeerConn> accept(std::chrono::milliseconds timeout) = 0;
  // The receive buffer of connections accepted from now on, as a slow printer's small one.
  virtual void setReceiveBuffer(int bytes) = 0;
};

}  // namespace spooler::testing
