// What the POSIX and the Winsock loopback peers (loopback_listener_*.cpp) share, written once:
// the check that keeps them on loopback, the text of a failed socket call and the wait for a
// readable socket.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "net/sockets.h"

struct sockaddr_in;

namespace spooler::testing {

// Fills *out with ip:port and returns true when ip is a 127.x address; false for any other.
bool loopbackAddress(const std::string& ip, int port, sockaddr_in* out);

// "<what>: <the last socket error's text>".
core::Error socketCallError(const char* what);

// True when s has something to read (data, the end, or a connection to accept) within timeout.
bool readable(net::SocketHandle s, std::chrono::milliseconds timeout);

}  // namespace spooler::testing
