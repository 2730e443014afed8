// The web server's socket options, which differ between the systems: exclusive bind on the
// listener and no delay on connections (listen_socket_posix.cpp / listen_socket_win.cpp).
// Waiting and socket errors come from the shared socket layer (net/sockets.h).
#pragma once

#include <cstdint>

namespace webui {

// No second agent may bind the address while we hold it: SO_EXCLUSIVEADDRUSE on Windows; on
// POSIX only SO_REUSEADDR (quick restarts over TIME_WAIT), never SO_REUSEPORT. Plus TCP_NODELAY.
void setListenSocketOptions(std::intptr_t sock);

// An accepted connection: TCP_NODELAY, so an answer written in two parts is not held back.
void setConnectionSocketOptions(std::intptr_t sock);

}  // namespace webui
