// The system's socket declarations: Winsock on Windows, the POSIX headers elsewhere. The one
// place that tells the two apart, so that code using only what both have (sockaddr_in, bind,
// getsockname, struct pollfd) is written once instead of in a _posix and a _win copy.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace net {

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

}  // namespace net
