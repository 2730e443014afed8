/*
 * Implements the listener and its peers over Winsock, where INVALID_SOCKET marks a handle that is
 * not open. open() and connectLoopback() start the socket library before they create a socket, and
 * the objects they return own their handles. Data moves through blocking calls made after
 * readable() has reported the socket ready; failures come back as a flag, false, null or an error.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/sockets.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/loopback_socket.h"

namespace spooler::testing {
namespace {

class WinPeer : public PeerConn {
 public:
  explicit WinPeer(SOCKET s) : s_(s) {}
  ~WinPeer() override {
    // closeWithReset() leaves INVALID_SOCKET here, so the handle is not closed twice.
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Got recv(size_t max, std::chrono::milliseconds timeout) override {
    Got g;
    if (!readable(static_cast<net::SocketHandle>(s_), timeout)) {
      g.timedOut = true;
      return g;
    }
    std::string buf(max, '\0');
    int n = ::recv(s_, buf.data(), static_cast<int>(max), 0);
    if (n == SOCKET_ERROR) g.failed = true;
    if (n == 0) g.eof = true;
    if (n > 0) g.data.assign(buf.data(), static_cast<size_t>(n));
    return g;
  }
  bool send(std::string_view data) override {
    while (!data.empty()) {
      const int n = ::send(s_, data.data(), static_cast<int>(data.size()), 0);
      if (n <= 0) return false;
      // A send may take part of the data: of 10 bytes with 4 taken, the last 6 go in the next
      // round.
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void closeWithReset() override {
    // Linger on with zero seconds makes closesocket() drop unsent data and reset the connection
    // instead of ending the stream.
    linger l{1, 0};
    setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  net::SocketEnd localEnd() const override {
    return net::localEnd(static_cast<net::SocketHandle>(s_));
  }
  net::SocketEnd remoteEnd() const override {
    return net::remoteEnd(static_cast<net::SocketHandle>(s_));
  }

 private:
  SOCKET s_;
};

class WinListener : public LoopbackListener {
 public:
  WinListener(SOCKET s, int port) : s_(s), port_(port) {}
  ~WinListener() override { closesocket(s_); }
  int port() const override { return port_; }

  core::Result<std::string> acceptAndReadAll(std::chrono::milliseconds timeout) override {
    if (!readable(static_cast<net::SocketHandle>(s_), timeout)) return core::fail("no connection");
    SOCKET c = ::accept(s_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return core::fail(socketCallError("accept"));
    std::string got;
    char buf[65536];
    // Succeeds when the peer ends its stream. A pause longer than timeout fails, and of the bytes
    // read so far the error keeps just the count.
    for (;;) {
      if (!readable(static_cast<net::SocketHandle>(c), timeout)) {
        closesocket(c);
        return core::fail("read timed out after " + std::to_string(got.size()) + " bytes");
      }
      int n = ::recv(c, buf, sizeof buf, 0);
      if (n == SOCKET_ERROR) {
        // Taken before closesocket(), which may replace the last socket error.
        auto e = socketCallError("recv");
        closesocket(c);
        return core::fail(e);
      }
      if (n == 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    closesocket(c);
    return got;
  }

  bool hasPendingConnection() override {
    return readable(static_cast<net::SocketHandle>(s_), std::chrono::milliseconds(0));
  }

  std::unique_ptr<PeerConn> accept(std::chrono::milliseconds timeout) override {
    if (!readable(static_cast<net::SocketHandle>(s_), timeout)) return nullptr;
    SOCKET c = ::accept(s_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return nullptr;
    return std::make_unique<WinPeer>(c);
  }

  void setReceiveBuffer(int bytes) override {
    setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }

 private:
  SOCKET s_;
  int port_;
};

}  // namespace

bool runningUnderWine() {
  // ntdll.dll is loaded in each Windows process, and Wine's own adds an export that Windows lacks.
  // GetModuleHandleW takes no reference, so there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::unique_ptr<PeerConn> connectLoopback(const std::string& ip, int port) {
  sockaddr_in a{};
  // startSockets() comes first, as Winsock calls fail until the library is started.
  if (!net::startSockets() || !loopbackAddress(ip, port, &a)) return nullptr;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<WinPeer>(s);
}

core::Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(const std::string& ip,
                                                                       int port) {
  if (!net::startSockets()) return core::fail("WSAStartup failed");
  sockaddr_in a{};
  if (!loopbackAddress(ip, port, &a)) return core::fail("not a loopback address: " + ip);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return core::fail(socketCallError("socket"));
  // Must be set before bind: it keeps another socket from binding the same port with SO_REUSEADDR
  // and taking the test's connections.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
    auto e = socketCallError("bind/listen");
    closesocket(s);
    return core::fail(e);
  }
  int len = sizeof a;
  // Reads back the port that bind chose when 0 was asked for.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return std::unique_ptr<LoopbackListener>(new WinListener(s, ntohs(a.sin_port)));
}

}  // namespace spooler::testing
