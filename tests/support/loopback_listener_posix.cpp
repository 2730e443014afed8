/*
 * Implements the test listener and its peer connections over plain POSIX file descriptors. open()
 * and connectLoopback() let loopbackAddress() check the address before they create a socket, then
 * hand the descriptor to an object that owns it. Reads and accepts first wait in readable(), so
 * that a silent peer ends in a timeout and not in a blocked call.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/sockets.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/loopback_socket.h"

namespace spooler::testing {
namespace {

class PosixPeer : public PeerConn {
 public:
  explicit PosixPeer(int fd) : fd_(fd) {}
  ~PosixPeer() override {
    // fd_ is -1 after closeWithReset(); closing the old number again could hit a descriptor opened
    // since.
    if (fd_ >= 0) ::close(fd_);
  }
  Got recv(size_t max, std::chrono::milliseconds timeout) override {
    Got g;
    if (!readable(fd_, timeout)) {
      g.timedOut = true;
      return g;
    }
    std::string buf(max, '\0');
    // One call takes what has arrived, so data may be shorter than max. max must be above 0: a
    // read of 0 bytes returns 0, which would be taken for the end of the stream.
    ssize_t n = ::recv(fd_, buf.data(), max, 0);
    if (n < 0) g.failed = true;
    if (n == 0) g.eof = true;
    if (n > 0) g.data.assign(buf.data(), static_cast<size_t>(n));
    return g;
  }
  bool send(std::string_view data) override {
    while (!data.empty()) {
      // A send on a broken connection raises SIGPIPE, which would end the test process; the flag
      // turns it into an error return.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void closeWithReset() override {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }
  net::SocketEnd localEnd() const override { return net::localEnd(fd_); }
  net::SocketEnd remoteEnd() const override { return net::remoteEnd(fd_); }

 private:
  int fd_;
};

class PosixListener : public LoopbackListener {
 public:
  explicit PosixListener(int fd, int port) : fd_(fd), port_(port) {}
  ~PosixListener() override { ::close(fd_); }
  int port() const override { return port_; }

  core::Result<std::string> acceptAndReadAll(std::chrono::milliseconds timeout) override {
    if (!readable(fd_, timeout)) return core::fail("no connection");
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return core::fail(socketCallError("accept"));
    std::string got;
    char buf[65536];
    // The timeout starts anew for each read: with 100 ms, a peer that sends a byte every 60 ms is
    // still read to its end.
    for (;;) {
      if (!readable(static_cast<net::SocketHandle>(c), timeout)) {
        ::close(c);
        return core::fail("read timed out after " + std::to_string(got.size()) + " bytes");
      }
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0) {
        ::close(c);
        return core::fail(socketCallError("recv"));
      }
      if (n == 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(c);
    return got;
  }

  bool hasPendingConnection() override { return readable(fd_, std::chrono::milliseconds(0)); }

  std::unique_ptr<PeerConn> accept(std::chrono::milliseconds timeout) override {
    if (!readable(fd_, timeout)) return nullptr;
    // Close-on-exec keeps child programs from inheriting the connection and holding it open.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return nullptr;
    return std::make_unique<PosixPeer>(c);
  }

  // Set on the listening socket, from which accepted connections inherit the size.
  void setReceiveBuffer(int bytes) override {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

 private:
  int fd_;
  int port_;
};

}  // namespace

bool runningUnderWine() {
  return false;
}

std::unique_ptr<PeerConn> connectLoopback(const std::string& ip, int port) {
  sockaddr_in a{};
  if (!loopbackAddress(ip, port, &a)) return nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixPeer>(fd);
}

core::Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(const std::string& ip,
                                                                       int port) {
  sockaddr_in a{};
  if (!loopbackAddress(ip, port, &a)) return core::fail("not a loopback address: " + ip);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::fail(socketCallError("socket"));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    // Taken before close(), which may overwrite errno.
    auto e = socketCallError("bind/listen");
    ::close(fd);
    return core::fail(e);
  }
  // With port 0 the system picks one at bind; reading the address back gives port() the real
  // number.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return std::unique_ptr<LoopbackListener>(new PosixListener(fd, ntohs(a.sin_port)));
}

}  // namespace spooler::testing
