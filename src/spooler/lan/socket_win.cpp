#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <optional>
#include <stop_token>

#include "core/win_error.h"
#include "net/sockets.h"
#include "spooler/lan/socket.h"

namespace spooler {
namespace {

using core::Clock;

core::Error wsaError(int code) {
  return core::Error(net::socketErrorText(code));
}

// WSAWaitForMultipleEvents' timeout until `until`; no limit is -1, which is WSA_INFINITE.
DWORD waitTimeout(std::optional<Clock::time_point> until) {
  return static_cast<DWORD>(net::waitMillis(until));
}

// SIO_TCP_INFO version 0 (Windows 10 1703 on). The headers offer it only to builds that
// require that version; the agent asks at run time and does without where it is refused.
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
  int State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

// The socket's event object, armed for the network events one wait is about.
class SocketEvent {
 public:
  SocketEvent() : ev_(WSACreateEvent()) {}
  ~SocketEvent() {
    if (ev_ != WSA_INVALID_EVENT) WSACloseEvent(ev_);
  }
  WSAEVENT get() const { return ev_; }

 private:
  WSAEVENT ev_;
};

class WinConn : public TCPConn {
 public:
  explicit WinConn(SOCKET s) : s_(s) {
    // Winsock cannot say how much of the job the printer has taken. A fixed, modest send
    // buffer keeps what is still on its way after the last send small, so the close wait
    // after the job covers it even for a slow printer.
    int sndbuf = 64 << 10;
    setsockopt(s_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sndbuf), sizeof sndbuf);
    setLinger(true);
    WSAEventSelect(s_, ev_.get(), FD_READ | FD_WRITE | FD_CLOSE);
  }
  ~WinConn() override {
    WSAEventSelect(s_, nullptr, 0);
    closesocket(s_);
  }

  core::Result<size_t> write(std::string_view data) override {
    int len = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    for (;;) {
      int n = ::send(s_, data.data(), len, 0);
      if (n != SOCKET_ERROR) {
        handed_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      int err = WSAGetLastError();
      if (isReset(err)) reset_ = true;
      if (err != WSAEWOULDBLOCK) return core::fail(wsaError(err));
      // FD_WRITE is signalled again once a send that would have blocked can go on.
      WSAEVENT ev = ev_.get();
      DWORD r = WSAWaitForMultipleEvents(1, &ev, FALSE, waitTimeout(deadline_), FALSE);
      if (r == WSA_WAIT_TIMEOUT) return core::fail("i/o timeout");
      WSANETWORKEVENTS ne{};
      WSAEnumNetworkEvents(s_, ev, &ne);
      if ((ne.lNetworkEvents & FD_CLOSE) && ne.iErrorCode[FD_CLOSE_BIT] != 0) {
        if (isReset(ne.iErrorCode[FD_CLOSE_BIT])) reset_ = true;
        return core::fail(wsaError(ne.iErrorCode[FD_CLOSE_BIT]));
      }
    }
  }

  void setWriteDeadline(Clock::time_point when) override { deadline_ = when; }

  core::Result<void> shutdownWrite() override {
    if (::shutdown(s_, SD_SEND) == SOCKET_ERROR) {
      int err = WSAGetLastError();
      if (isReset(err) || err == WSAENOTCONN) reset_ = true;
      return core::fail(wsaError(err));
    }
    ended_ = true;
    return {};
  }

  // recv is tried before every wait: FD_CLOSE is signalled only once and may have been taken
  // by a wait in write, but recv still reports the end (0) or the reset.
  core::Result<ReadResult> read(char* buf, size_t size, Clock::time_point until) override {
    int len = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    for (;;) {
      int n = ::recv(s_, buf, len, 0);
      if (n > 0) return ReadResult{.n = static_cast<size_t>(n)};
      if (n == 0) return ReadResult{.closed = true};
      int err = WSAGetLastError();
      if (isReset(err)) {
        reset_ = true;
        return ReadResult{.reset = true};
      }
      if (err != WSAEWOULDBLOCK) return core::fail(wsaError(err));
      WSAEVENT ev = ev_.get();
      DWORD r = WSAWaitForMultipleEvents(1, &ev, FALSE, waitTimeout(until), FALSE);
      if (r == WSA_WAIT_TIMEOUT) return ReadResult{.timedOut = true};
      WSANETWORKEVENTS ne{};
      WSAEnumNetworkEvents(s_, ev, &ne);
      if ((ne.lNetworkEvents & FD_CLOSE) && ne.iErrorCode[FD_CLOSE_BIT] != 0) {
        if (isReset(ne.iErrorCode[FD_CLOSE_BIT])) {
          reset_ = true;
          return ReadResult{.reset = true};
        }
        return core::fail(wsaError(ne.iErrorCode[FD_CLOSE_BIT]));
      }
    }
  }

  bool wasReset() const override { return reset_; }

  // SIO_TCP_INFO (Windows 10 1703 and later; not Wine) counts the bytes in flight and those
  // sent; what was handed to send but never sent is the rest. Retransmitted bytes are taken
  // off what was sent, so the count errs towards "not yet taken".
  std::optional<size_t> unacknowledged() override {
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD got = 0;
    if (WSAIoctl(s_, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &got, nullptr,
                 nullptr) == SOCKET_ERROR ||
        got < sizeof info)
      return std::nullopt;
    const uint64_t sent = info.BytesOut > info.BytesRetrans ? info.BytesOut - info.BytesRetrans : 0;
    const uint64_t unsent = handed_ > sent ? handed_ - sent : 0;
    return static_cast<size_t>(unsent + info.BytesInFlight) + (ended_ ? 1 : 0);
  }

  void keepUnsentOnClose() override { setLinger(false); }

 private:
  // On: the close (ours, or the system's when the process ends) resets the connection.
  void setLinger(bool resetOnClose) {
    linger l{};
    l.l_onoff = resetOnClose ? 1 : 0;
    l.l_linger = 0;
    setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  }

  static bool isReset(int e) {
    return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENETRESET;
  }

  SOCKET s_;
  SocketEvent ev_;
  std::optional<Clock::time_point> deadline_;
  bool reset_ = false;
  uint64_t handed_ = 0;  // bytes send has taken
  bool ended_ = false;   // the sending side is shut down
};

core::Result<SOCKET> connectOne(const ADDRINFOW* ai, Clock::time_point until, WSAEVENT cancel,
                                const core::Context* ctx) {
  SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return core::fail(wsaError(WSAGetLastError()));
  SocketEvent ev;
  auto failClose = [&](core::Error e) {
    WSAEventSelect(s, nullptr, 0);
    closesocket(s);
    return core::fail(std::move(e));
  };
  // WSAEventSelect also makes the socket non-blocking.
  if (WSAEventSelect(s, ev.get(), FD_CONNECT) == SOCKET_ERROR)
    return failClose(wsaError(WSAGetLastError()));
  if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return failClose(wsaError(err));
    WSAEVENT events[2] = {ev.get(), cancel};
    DWORD count = cancel != WSA_INVALID_EVENT ? 2 : 1;
    DWORD r = WSAWaitForMultipleEvents(count, events, FALSE, waitTimeout(until), FALSE);
    if (ctx && ctx->done()) return failClose(core::Error("operation was canceled"));
    if (r == WSA_WAIT_TIMEOUT) return failClose(core::Error("i/o timeout"));
    WSANETWORKEVENTS ne{};
    if (WSAEnumNetworkEvents(s, ev.get(), &ne) == SOCKET_ERROR)
      return failClose(wsaError(WSAGetLastError()));
    if (!(ne.lNetworkEvents & FD_CONNECT)) return failClose(core::Error("i/o timeout"));
    if (ne.iErrorCode[FD_CONNECT_BIT] != 0)
      return failClose(wsaError(ne.iErrorCode[FD_CONNECT_BIT]));
  }
  WSAEventSelect(s, nullptr, 0);
  return s;
}

}  // namespace

core::Result<std::unique_ptr<TCPConn>> dialHost(const std::string& host, const std::string& port,
                                                core::Clock::time_point until,
                                                const core::Context* ctx) {
  if (!net::startSockets()) return core::fail(wsaError(WSAGetLastError()));
  auto wideHost = core::toWide(host);
  if (!wideHost) return core::fail(wideHost.error());
  auto widePort = core::toWide(port);
  if (!widePort) return core::fail(widePort.error());
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  if (int rc = GetAddrInfoW(wideHost->c_str(), widePort->c_str(), &hints, &list); rc != 0)
    return core::fail("lookup " + host + ": " + core::winErrorText(static_cast<unsigned long>(rc)));

  // The context's end sets this event, which wakes a connect that is waiting.
  WSAEVENT cancel = ctx ? WSACreateEvent() : WSA_INVALID_EVENT;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (cancel != WSA_INVALID_EVENT)
    onStop.emplace(ctx->token(), std::function<void()>([cancel] { WSASetEvent(cancel); }));

  core::Error last("no addresses");
  std::unique_ptr<TCPConn> conn;
  for (const ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
    auto s = connectOne(ai, until, cancel, ctx);
    if (s) {
      conn = std::make_unique<WinConn>(*s);
      break;
    }
    last = s.error();
    if (Clock::now() >= until || (ctx && ctx->done())) break;
  }
  FreeAddrInfoW(list);
  onStop.reset();  // waits for a running callback before the event goes away
  if (cancel != WSA_INVALID_EVENT) WSACloseEvent(cancel);
  if (!conn) return core::fail(last);
  return conn;
}

}  // namespace spooler
