/*
 * Opens a TCP connection to a host and wraps the descriptor for the job code to write, half-close
 * and read. The lookup yields a list of addresses, which are tried in turn under one shared
 * deadline until a connect succeeds. The sockets are non-blocking, so the connection's reads and
 * writes try the system call first and poll only when it would block. Connections start out set to
 * reset on close, and the caller must lift that before destroying one whose job was delivered.
 */
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stop_token>

#include "net/sockets.h"
#include "spooler/lan/socket.h"

namespace spooler {
namespace {

using core::Clock;

core::Error errnoError(int e) {
  return core::Error(net::socketErrorText(e));
}

class PosixConn : public TCPConn {
 public:
  explicit PosixConn(int fd) : fd_(fd) { setLinger(true); }
  ~PosixConn() override { ::close(fd_); }

  // May take only part of the data, so the caller loops with the rest. The deadline is consulted
  // only when the send buffer is full.
  core::Result<size_t> write(std::string_view data) override {
    for (;;) {
      // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE, which by default
      // ends the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (isReset(errno)) reset_ = true;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return core::fail(errnoError(errno));
      pollfd p{fd_, POLLOUT, 0};
      int r = net::pollSockets(&p, 1, net::waitMillis(deadline_));
      if (r < 0 && errno != EINTR) return core::fail(errnoError(errno));
      if (r == 0) return core::fail("i/o timeout");
    }
  }

  void setWriteDeadline(Clock::time_point when) override { deadline_ = when; }

  core::Result<void> shutdownWrite() override {
    if (::shutdown(fd_, SHUT_WR) != 0) {
      // A connection that was reset is no longer connected.
      if (isReset(errno) || errno == ENOTCONN) reset_ = true;
      return core::fail(errnoError(errno));
    }
    return {};
  }

  // A reset, a close and a time-out are results, not errors. Since recv runs before the wait,
  // bytes already queued are returned even when the time has passed. A size of 0 would make recv
  // return 0 and read as a close.
  core::Result<ReadResult> read(char* buf, size_t size, Clock::time_point until) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n > 0) return ReadResult{.n = static_cast<size_t>(n)};
      if (n == 0) return ReadResult{.closed = true};
      if (errno == EINTR) continue;
      if (isReset(errno)) {
        reset_ = true;
        return ReadResult{.reset = true};
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return core::fail(errnoError(errno));
      pollfd p{fd_, POLLIN, 0};
      int r = net::pollSockets(&p, 1, net::waitMillis(until));
      if (r < 0 && errno != EINTR) return core::fail(errnoError(errno));
      if (r == 0) return ReadResult{.timedOut = true};
    }
  }

  bool wasReset() const override { return reset_; }

  // SIOCOUTQ covers bytes not yet sent as well as those in flight. After shutdownWrite the
  // end-of-stream mark counts as one more: 301 means 300 job bytes are outstanding, 1 means none.
  std::optional<size_t> unacknowledged() override {
    int n = 0;
    if (::ioctl(fd_, SIOCOUTQ, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<size_t>(n);
  }

  void keepUnsentOnClose() override { setLinger(false); }

 private:
  // On: the close (ours, or the system's when the process dies) resets the connection.
  void setLinger(bool resetOnClose) {
    linger l{.l_onoff = resetOnClose ? 1 : 0, .l_linger = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

  static bool isReset(int e) { return e == ECONNRESET || e == EPIPE || e == ECONNABORTED; }

  int fd_;
  // Empty until setWriteDeadline is called; a write then waits without limit.
  std::optional<Clock::time_point> deadline_;
  bool reset_ = false;
};

// A pipe that the context's end writes to, so a poll() on a connecting socket wakes at once.
class CancelPipe {
 public:
  explicit CancelPipe(const core::Context* ctx) {
    // With no context or no pipe both ends stay -1, and connectOne polls the socket alone.
    // O_NONBLOCK keeps the callback's write from blocking the thread that requests the stop.
    if (!ctx || ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    int w = fds_[1];
    // If the stop was already requested, the callback runs right here, so the first poll finds the
    // byte waiting.
    cb_.emplace(ctx->token(), [w] {
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(w, &b, 1);
    });
  }
  ~CancelPipe() {
    cb_.reset();  // waits for a running callback before the pipe goes away
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int readEnd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::optional<std::stop_callback<std::function<void()>>> cb_;
};

core::Result<int> connectOne(const addrinfo* ai, Clock::time_point until, const CancelPipe& cancel,
                             const core::Context* ctx) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return core::fail(errnoError(errno));
  auto failClose = [fd](core::Error e) {
    ::close(fd);
    return core::fail(std::move(e));
  };
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  // An interrupted connect carries on in the background, so EINTR is waited out like EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return failClose(errnoError(errno));
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {cancel.readEnd(), POLLIN, 0}};
    int r = net::pollSockets(p, cancel.readEnd() >= 0 ? 2 : 1, net::waitMillis(until));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failClose(errnoError(errno));
    // Checked before the socket's own result, so a cancellation wins even over a connect that has
    // just completed.
    if (ctx && ctx->done()) return failClose(core::Error("operation was canceled"));
    if (r == 0) return failClose(core::Error("i/o timeout"));
    if (p[0].revents) break;
  }
  // POLLOUT is reported for a failed connect too; SO_ERROR tells which it was.
  int soErr = 0;
  socklen_t len = sizeof soErr;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
  if (soErr != 0) return failClose(errnoError(soErr));
  return fd;
}

}  // namespace

core::Result<std::unique_ptr<TCPConn>> dialHost(const std::string& host, const std::string& port,
                                                core::Clock::time_point until,
                                                const core::Context* ctx) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? net::socketErrorText(errno) : ::gai_strerror(rc);
    return core::fail("lookup " + host + ": " + why);
  }
  CancelPipe cancel(ctx);
  core::Error last("no addresses");
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto fd = connectOne(ai, until, cancel, ctx);
    if (fd) {
      ::freeaddrinfo(list);
      return std::make_unique<PosixConn>(*fd);
    }
    last = fd.error();
    // An address that uses up the time leaves none for those after it, and its error is the one
    // returned.
    if (Clock::now() >= until || (ctx && ctx->done())) break;
  }
  ::freeaddrinfo(list);
  return core::fail(last);
}

}  // namespace spooler
