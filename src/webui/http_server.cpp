#include "webui/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "core/log.h"
#include "net/sockets.h"
#include "webui/growing_pool.h"
#include "webui/listen_socket.h"
#include "webui/peer_owner.h"
#include "webui/request_guard.h"
#include "webui/request_reader.h"
#include "webui/waker.h"

// How connections are served. One reader thread holds every open connection: it accepts,
// reads each request's header section and body under the size limits and deadlines, and only
// then gives the complete request to a request thread. A client that sends slowly (or not at
// all) costs a socket and a small buffer, never a thread, so the page and the status stay
// answered beside any number of them. httplib parses the request from those bytes, routes it
// and writes the answer; between requests a kept-alive connection goes back to the reader.

namespace webui {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kMaxRequestThreads = 64;
// A request thread idle this long ends; the next request starts one again (tens of µs).
constexpr auto kRetireAfter = 5s;
// Connections held open at once; past this the one nearest its deadline is dropped.
constexpr size_t kMaxConnections = 256;
constexpr size_t kKeepAliveMaxCount = 1000;
// Idle kept-alive connections are dropped after a second, so a graceful stop is not held up.
constexpr auto kKeepAliveIdle = 1s;
constexpr auto kWriteTime = 5s;
// After a refusal the rest of what the client sends is read and dropped for a moment, so its
// answer is not lost to a reset; then the connection is closed.
constexpr auto kDrainTime = 1s;
constexpr size_t kDrainBytes = 1 << 20;
constexpr size_t kReadChunk = 16 * 1024;
// While connections are alive the reader looks at every one it holds and the listener at
// least this often, whatever poll reports. With none alive it sleeps in poll until woken.
constexpr auto kPollTick = 50ms;
constexpr auto kIdleGrace = 2s;
// How long a request thread waits for the next request on a kept-alive connection before it
// gives the connection back to the reader.
constexpr auto kPromptNext = 20ms;

struct Conn {
  socket_t sock = INVALID_SOCKET;
  Endpoint local, peer;
  RequestReader reader;
  Clock::time_point deadline;
  bool idle = false;      // between requests, waiting for the first byte of the next one
  bool draining = false;  // refused: reading what follows until the client stops
  size_t drained = 0;
  size_t served = 0;
  std::optional<bool> allowed;  // the peer's user may use the API; checked once per connection
  std::shared_ptr<std::atomic<size_t>> open;  // the server's count of connections alive

  ~Conn() {
    if (sock != INVALID_SOCKET) httplib::detail::close_socket(sock);
    if (open) --*open;
  }
};
using ConnPtr = std::shared_ptr<Conn>;

// Writes all of data to a non-blocking socket within kWriteTime.
bool sendAll(socket_t s, std::string_view data) {
  const auto deadline = Clock::now() + kWriteTime;
  while (!data.empty()) {
    const ssize_t n =
        httplib::detail::send_socket(s, data.data(), data.size(), CPPHTTPLIB_SEND_FLAGS);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && net::lastSocketErrorWouldBlock() &&
        net::waitSocket(static_cast<net::SocketHandle>(s), POLLOUT, deadline))
      continue;
    return false;
  }
  return true;
}

// The bytes of one complete request for httplib to parse, and the connection to answer on.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(const Conn& c, std::string request) : c_(c), request_(std::move(request)) {}

  bool is_readable() const override { return pos_ < request_.size(); }
  bool is_writable() const override { return !failed_; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - pos_);
    std::copy_n(request_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (failed_ || !sendAll(c_.sock, std::string_view(ptr, size))) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer.ip;
    port = c_.peer.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local.ip;
    port = c_.local.port;
  }
  socket_t socket() const override { return c_.sock; }
  bool failed() const { return failed_; }

 private:
  const Conn& c_;
  std::string request_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// httplib's request parsing, routing and answer writing, over streams we feed it.
class ParsingServer : public httplib::Server {
 public:
  using httplib::Server::process_request;
  socket_t listener() const { return svr_sock_; }
  void closeListener() {
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) httplib::detail::close_socket(s);
  }
};

Request toRequest(const httplib::Request& in, const core::Context& ctx) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  for (const auto& [key, value] : in.params) r.query.emplace(key, value);  // first one wins
  for (const auto& [key, value] : in.headers) r.headers.emplace(key, value);
  // Two Host headers are ambiguous: treat the request as naming no host at all.
  if (in.get_header_value_count("Host") > 1) r.headers.erase("Host");
  r.body = in.body;
  r.ctx = ctx;
  return r;
}

void fromResponse(Response&& w, httplib::Response& out) {
  out.status = w.status;
  for (const auto& [key, value] : w.headers) {
    out.headers.erase(key);  // replaces a default header of the same name
    out.set_header(key, value);
  }
  out.body = std::move(w.body);
}

// The last socket error's text; a bind or accept that fails inside httplib may leave none set.
std::string lastSocketErrorText() {
  const int e = net::lastSocketError();
  if (e == 0) return "cannot listen on this address";
  return net::socketErrorText(e);
}

// A complete answer that closes the connection, for requests refused before parsing.
std::string closingAnswer(int status, const std::string& message) {
  Response w;
  writeJSON(w, status, nlohmann::ordered_json{{"error", message}});
  addSecurityHeaders(w.headers);
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + httplib::detail::status_message(status) + "\r\n";
  for (const auto& [key, value] : w.headers) out += key + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(w.body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + w.body;
}

}  // namespace

struct HttpServer::Impl {
  ParsingServer svr;
  HandlerFunc handler;
  ListenAddress listen;
  HttpLimits limits;
  core::Context ctx = core::Context::background();
  core::CancelFunc cancel;
  Waker waker;
  // Connections accepted and not yet closed, whether the reader or a request thread has them.
  std::shared_ptr<std::atomic<size_t>> openConns = std::make_shared<std::atomic<size_t>>(0);
  GrowingPool pool{kMaxRequestThreads, kRetireAfter};

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool served = false;  // serve has returned
  bool stopRequested = false;
  std::atomic<bool> stopping{false};
  std::vector<ConnPtr> handedBack;  // under mu: kept-alive connections for the reader
  std::atomic<bool> unknownOwnerLogged{false};

  void handle(const httplib::Request& in, httplib::Response& out) {
    Request r = toRequest(in, ctx);
    if (auto reason = refusalReason(r, listen)) {
      Response w = refusedResponse(*reason);
      addSecurityHeaders(w.headers);
      fromResponse(std::move(w), out);
      return;
    }
    fromResponse(handler(r), out);
  }

  // Whether the connection's user may use the API (another user of this computer may not).
  bool ownerAllows(const Conn& c) {
    const PeerOwner owner = peerOwner(c.local, c.peer);
    if (owner.user == PeerUser::Unknown && !unknownOwnerLogged.exchange(true)) {
      core::log::print("Web UI: cannot tell which user a connection comes from (" + owner.why +
                       "); such connections are allowed");
    }
    return owner.user != PeerUser::Other;
  }

  void refuse(const ConnPtr& c, int status, const std::string& message) {
    (void)sendAll(c->sock, closingAnswer(status, message));
    ::shutdown(c->sock, 1);  // SHUT_WR / SD_SEND: the answer is complete
  }

  // On a request thread: answers the connection's complete request, and any complete one
  // pipelined behind it, then gives the connection back to the reader or closes it.
  void serveConnection(ConnPtr c) {
    if (!c->allowed) c->allowed = ownerAllows(*c);
    while (c->reader.state() == RequestReader::State::Complete) {
      if (!*c->allowed) {
        c->reader.takeRequest();
        refuse(c, 403, "request refused: it comes from another user of this computer");
        return giveBack(c, true);
      }
      RequestStream strm(*c, c->reader.takeRequest());
      const bool closeAfter = stopping || ++c->served >= kKeepAliveMaxCount;
      bool closed = false;
      svr.process_request(strm, closeAfter, closed, nullptr);
      if (closed || closeAfter || strm.failed()) return;  // c closes the socket
      if (!readPromptly(*c)) return;
    }
    if (c->reader.state() == RequestReader::State::Refused) {
      refuse(c, c->reader.refusalStatus(), c->reader.refusalMessage());
      return giveBack(c, true);
    }
    giveBack(c, false);
  }

  // A client that keeps its connection usually sends the next request at once: waiting a
  // moment for it here saves handing the connection to the reader and back. What arrives
  // goes through the same reader and limits; false when the client has gone.
  bool readPromptly(Conn& c) {
    if (c.reader.state() != RequestReader::State::NeedMore) return true;
    if (!net::waitSocket(static_cast<net::SocketHandle>(c.sock), POLLIN,
                         Clock::now() + kPromptNext))
      return true;
    char buf[kReadChunk];
    for (;;) {
      const ssize_t n = httplib::detail::read_socket(c.sock, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && !net::lastSocketErrorWouldBlock())) return false;
      if (n < 0 || c.reader.feed(std::string_view(buf, static_cast<size_t>(n))) !=
                       RequestReader::State::NeedMore)
        return true;
    }
  }

  void giveBack(const ConnPtr& c, bool drain) {
    c->draining = drain;
    c->idle = !drain && c->reader.empty();
    c->deadline = Clock::now() + (drain     ? kDrainTime
                                  : c->idle ? kKeepAliveIdle
                                            : limits.headerTime);
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      handedBack.push_back(c);
    }
    waker.wake();
  }

  void dispatch(const ConnPtr& c) {
    pool.enqueue([this, c] { serveConnection(c); });
  }

  // Reads what arrived on c (when `readable`) and applies the limits and the deadline; false
  // when the reader is done with c (handed on, refused and drained, or closed).
  bool keepReading(const ConnPtr& c, bool readable, std::vector<char>& chunk, Clock::time_point t) {
    if (readable) {
      const ssize_t n = httplib::detail::read_socket(c->sock, chunk.data(), chunk.size(), 0);
      if (n <= 0 && !(n < 0 && net::lastSocketErrorWouldBlock())) return false;  // closed by peer
      if (n > 0 && c->draining) {
        c->drained += static_cast<size_t>(n);
        if (c->drained > kDrainBytes) return false;
      } else if (n > 0) {
        if (c->idle) {
          c->idle = false;
          c->deadline = t + limits.headerTime;
        }
        const bool hadHeaders = c->reader.headersDone();
        c->reader.feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
        if (!hadHeaders && c->reader.headersDone()) c->deadline = t + limits.bodyTime;
        if (c->reader.state() == RequestReader::State::Complete) {
          dispatch(c);
          return false;
        }
        if (c->reader.state() == RequestReader::State::Refused) {
          refuse(c, c->reader.refusalStatus(), c->reader.refusalMessage());
          c->draining = true;
          c->deadline = t + kDrainTime;
        } else if (c->reader.takeContinue()) {
          (void)sendAll(c->sock, "HTTP/1.1 100 Continue\r\n\r\n");
        }
      }
    }
    if (t >= c->deadline) {
      if (!c->idle && !c->draining)
        refuse(c, 408,
               c->reader.headersDone() ? "request body did not arrive in time"
                                       : "request headers did not arrive in time");
      return false;
    }
    return true;
  }

  // The reader: accepts, reads, enforces limits and deadlines, hands complete requests on.
  void readLoop() {
    std::vector<ConnPtr> conns;
    std::vector<pollfd> fds;
    std::vector<char> chunk(kReadChunk);
    httplib::detail::set_nonblocking(svr.listener(), true);
    auto lastSweep = Clock::now();
    auto lastBusy = lastSweep;
    while (!stopping) {
      const auto now = Clock::now();
      auto next = now + kPollTick;
      fds.clear();
      fds.push_back({static_cast<socket_t>(waker.fd()), POLLIN, 0});
      fds.push_back({svr.listener(), POLLIN, 0});
      for (const ConnPtr& c : conns) {
        fds.push_back({c->sock, POLLIN, 0});
        next = std::min(next, c->deadline);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      // No connection alive for a while: no deadline to keep, so no tick and no timeout (an
      // idle agent must not wake 20 times a second). Under Wine WSAPoll was seen to miss the
      // listener while requests were in flight or had just ended (a burst), so a connection
      // on a request thread counts as alive and the tick goes on for kIdleGrace after.
      if (!conns.empty() || *openConns != 0) lastBusy = now;
      const int timeoutMs = now - lastBusy >= kIdleGrace
                                ? -1
                                : static_cast<int>(std::max<int64_t>(wait.count(), 0) + 1);
      const int ready = net::pollSockets(fds.data(), fds.size(), timeoutMs);
      if (ready < 0 && !net::lastSocketErrorWouldBlock()) break;
      if (stopping) break;

      std::vector<ConnPtr> keep;
      keep.reserve(conns.size());
      const auto t = Clock::now();
      const bool sweep = ready == 0 || t - lastSweep >= kPollTick;
      if (sweep) lastSweep = t;
      for (size_t i = 0; i < conns.size(); ++i) {
        // Every 50 ms (or when poll named nothing) every connection is tried: under Wine,
        // WSAPoll can miss a connection's data for seconds. An empty read costs one call.
        if (keepReading(conns[i], sweep || fds[i + 2].revents != 0, chunk, t))
          keep.push_back(conns[i]);
      }
      conns.swap(keep);

      {
        waker.drain();
        std::lock_guard lock(mu);
        for (ConnPtr& c : handedBack) {
          // A pipelined request that arrived whole with the previous one goes on at once.
          if (!c->draining && c->reader.state() == RequestReader::State::Complete)
            dispatch(c);
          else
            conns.push_back(std::move(c));
        }
        handedBack.clear();
      }
      if (sweep || fds[1].revents) acceptAll(conns, chunk);
    }
    svr.closeListener();
    std::lock_guard lock(mu);
    handedBack.clear();
  }

  void acceptAll(std::vector<ConnPtr>& conns, std::vector<char>& chunk) {
    for (int i = 0; i < 64; ++i) {
      socket_t s = ::accept(svr.listener(), nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        // Out of descriptors: let the connections held finish instead of spinning.
        if (!net::lastSocketErrorWouldBlock()) std::this_thread::sleep_for(10ms);
        return;
      }
      auto c = std::make_shared<Conn>();
      c->sock = s;
      c->open = openConns;
      ++*openConns;
      httplib::detail::set_nonblocking(s, true);
      setConnectionSocketOptions(static_cast<std::intptr_t>(s));
      httplib::detail::get_local_ip_and_port(s, c->local.ip, c->local.port);
      httplib::detail::get_remote_ip_and_port(s, c->peer.ip, c->peer.port);
      c->reader = RequestReader(limits.request);
      // The first request's header section must be complete within headerTime of connecting.
      c->deadline = Clock::now() + limits.headerTime;
      if (conns.size() >= kMaxConnections) {
        auto victim = std::min_element(
            conns.begin(), conns.end(),
            [](const ConnPtr& a, const ConnPtr& b) { return a->deadline < b->deadline; });
        conns.erase(victim);
      }
      // The request often arrives with the connection: read it now, not a poll round later.
      if (keepReading(c, true, chunk, Clock::now())) conns.push_back(std::move(c));
    }
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  // Handlers still running use impl_: then it stays, the process is about to end anyway.
  if (impl_ && !shutdown(std::chrono::milliseconds(2000))) (void)impl_.release();
}

core::Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& addr,
                                                             HandlerFunc handler,
                                                             HttpLimits limits) {
  auto listen = parseListenAddress(addr);
  if (!listen) return core::failWrap("listen tcp " + addr, listen.error());

  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->limits = limits;
  std::tie(impl->ctx, impl->cancel) = core::withCancel(core::Context::background());
  Impl* p = impl.get();

  httplib::Server& svr = impl->svr;
  svr.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(kKeepAliveIdle).count());
  svr.set_keep_alive_max_count(kKeepAliveMaxCount);
  svr.set_socket_options([](socket_t s) { setListenSocketOptions(static_cast<std::intptr_t>(s)); });
  // Every answer, httplib's own error answers included, carries the security headers.
  Headers security;
  addSecurityHeaders(security);
  svr.set_default_headers(httplib::Headers(security.begin(), security.end()));

  // Our own router answers every method and path, so httplib's own 404/405 never show.
  auto route = [p](const httplib::Request& in, httplib::Response& out) { p->handle(in, out); };
  const std::string any = ".*";
  svr.Get(any, route);  // also HEAD
  svr.Post(any, route);
  svr.Put(any, route);
  svr.Delete(any, route);
  svr.Options(any, route);
  svr.Patch(any, route);
  svr.set_pre_routing_handler([p](const httplib::Request& in, httplib::Response& out) {
    static const std::set<std::string> routedByHttplib = {"GET",    "HEAD",    "POST", "PUT",
                                                          "DELETE", "OPTIONS", "PATCH"};
    if (!routedByHttplib.count(in.method)) {
      p->handle(in, out);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without Content-Length has no body (chunked ones never get this far).
    if (!in.has_header("Content-Length")) {
      const_cast<httplib::Request&>(in).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content("internal server error\n", "text/plain; charset=utf-8");
      });

  if (impl->waker.fd() == net::kNoSocket)
    return core::fail("listen tcp " + addr + ": cannot create the wake-up socket");
  std::string bindHost = listen->host.empty() ? "0.0.0.0" : listen->host;
  net::clearLastSocketError();
  if (listen->port == 0) {
    int port = svr.bind_to_any_port(bindHost);
    if (port <= 0) return core::fail("listen tcp " + addr + ": " + lastSocketErrorText());
    listen->port = port;
  } else if (!svr.bind_to_port(bindHost, listen->port)) {
    return core::fail("listen tcp " + addr + ": " + lastSocketErrorText());
  }
  impl->listen = *listen;
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  return impl_->listen.port;
}

core::Result<void> HttpServer::serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopRequested || impl_->serving) return {};
    impl_->serving = true;
  }
  impl_->cv.notify_all();
  impl_->readLoop();
  const bool stopped = impl_->stopping;
  impl_->pool.shutdown();  // the requests in flight finish
  {
    std::lock_guard lock(impl_->mu);
    impl_->served = true;
  }
  impl_->cv.notify_all();
  if (!stopped) return core::fail("accept tcp: " + lastSocketErrorText());
  return {};
}

bool HttpServer::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(impl_->mu);
  impl_->stopRequested = true;
  impl_->stopping = true;
  impl_->waker.wake();
  const bool finished =
      impl_->cv.wait_until(lock, deadline, [this] { return !impl_->serving || impl_->served; });
  lock.unlock();
  impl_->cancel();
  if (!impl_->serving) impl_->svr.closeListener();
  return finished;
}

}  // namespace webui
