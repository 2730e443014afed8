// The socket calls that differ between POSIX and Winsock, written once for every user (the LAN
// output, the web server, the tests' loopback peers): starting the socket library, waiting on
// sockets, closing them and the text of a socket error. sockets_posix.cpp / sockets_win.cpp
// hold the system calls; sockets.cpp what is the same on both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct pollfd;  // <poll.h> / <winsock2.h>; net/socket_system.h includes the right one

namespace net {

// A POSIX descriptor or a Winsock SOCKET; an invalid one (-1 / INVALID_SOCKET) is kNoSocket.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Starts Winsock once per process, however many callers ask (nothing to start on POSIX);
// false when it cannot start.
bool startSockets();

// poll() / WSAPoll(): waits up to timeoutMs (-1: without a limit) for the events asked in fds.
int pollSockets(pollfd* fds, size_t n, int timeoutMs);
// Milliseconds from now until `until` for a wait (never negative), or -1 without a limit.
int waitMillis(std::optional<std::chrono::steady_clock::time_point> until);
// Waits until s has one of `events` (POLLIN, POLLOUT) or `deadline` passes, in polls of at
// most a second; a poll that a signal interrupts waits on. False once the deadline has passed,
// without polling again.
bool waitSocket(SocketHandle s, short events, std::chrono::steady_clock::time_point deadline);

void closeSocket(SocketHandle s);
bool setNonBlocking(SocketHandle s);

// The system's text for a socket error code (an errno or a WSAGetLastError value).
std::string socketErrorText(int code);
// The last socket error of this thread (errno / WSAGetLastError), and clearing it.
int lastSocketError();
void clearLastSocketError();
// The last socket call failed only because a non-blocking socket had nothing to give or take
// (or a signal interrupted it).
bool lastSocketErrorWouldBlock();

}  // namespace net
