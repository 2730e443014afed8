// The sockets' platform details: exclusive bind options and the last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct pollfd;

namespace webui {

// poll() / WSAPoll(): waits up to timeoutMs for the events asked for in fds.
int pollSockets(pollfd* fds, size_t n, int timeoutMs);

// No second agent may bind the address while we hold it: SO_EXCLUSIVEADDRUSE on Windows; on
// POSIX only SO_REUSEADDR (quick restarts over TIME_WAIT), never SO_REUSEPORT. Plus TCP_NODELAY.
void setListenSocketOptions(std::intptr_t sock);

// An accepted connection: TCP_NODELAY, so an answer written in two parts is not held back.
void setConnectionSocketOptions(std::intptr_t sock);

// The last socket call failed only because a non-blocking socket had nothing to give or take.
bool lastSocketErrorWouldBlock();

// The text of the last socket error of this thread (errno / WSAGetLastError).
void clearLastSocketError();
std::string lastSocketErrorText();

}  // namespace webui
