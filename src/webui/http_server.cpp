#include "webui/http_server.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include "webui/request_guard.h"
#include "webui/listen_socket.h"

namespace webui {

namespace {

// A thread per busy connection, reused when idle, up to a limit. A fixed small pool would let
// a few long requests (a 6-second LAN scan, a test print) or idle keep-alive connections of a
// browser hold every thread while the status and quit requests wait behind them.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t maxThreads) : maxThreads_(maxThreads) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (std::thread& t : threads) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, and every queued connection was served
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

constexpr size_t kMaxRequestThreads = 64;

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

void fromResponse(const Response& w, httplib::Response& out) {
  out.status = w.status;
  for (const auto& [key, value] : w.headers) out.set_header(key, value);
  out.body = w.body;
}

}  // namespace

struct HttpServer::Impl {
  httplib::Server svr;
  HandlerFunc handler;
  ListenAddress listen;
  core::Context ctx = core::Context::background();
  core::CancelFunc cancel;

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool served = false;  // serve has returned
  bool stopRequested = false;

  void handle(const httplib::Request& in, httplib::Response& out) {
    Request r = toRequest(in, ctx);
    if (auto reason = refusalReason(r, listen)) {
      fromResponse(refusedResponse(*reason), out);
      return;
    }
    fromResponse(handler(r), out);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  // Handlers still running use impl_: then it stays, the process is about to end anyway.
  if (impl_ && !shutdown(std::chrono::milliseconds(2000))) (void)impl_.release();
}

core::Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& addr,
                                                             HandlerFunc handler) {
  auto listen = parseListenAddress(addr);
  if (!listen) return core::failWrap("listen tcp " + addr, listen.error());

  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  std::tie(impl->ctx, impl->cancel) = core::withCancel(core::Context::background());
  Impl* p = impl.get();

  httplib::Server& svr = impl->svr;
  svr.new_task_queue = [] { return new GrowingPool(kMaxRequestThreads); };
  svr.set_socket_options(
      [](socket_t s) { setListenSocketOptions(static_cast<std::intptr_t>(s)); });
  svr.set_read_timeout(5, 0);  // the limit for reading a request's headers
  // Idle keep-alive connections are dropped after a second, so a browser left open keeps no
  // thread busy and a graceful stop is not held up by it.
  svr.set_keep_alive_timeout(1);
  svr.set_keep_alive_max_count(1000);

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
    // A request without Content-Length or chunked encoding has no body; httplib would wait
    // for the connection to close instead (curl -X POST sends such requests).
    if (!in.has_header("Content-Length") && !in.has_header("Transfer-Encoding")) {
      const_cast<httplib::Request&>(in).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content("internal server error\n", "text/plain; charset=utf-8");
      });

  std::string bindHost = listen->host.empty() ? "0.0.0.0" : listen->host;
  clearLastSocketError();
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
  const bool ok = impl_->svr.listen_after_bind();
  bool stopped;
  {
    std::lock_guard lock(impl_->mu);
    impl_->served = true;
    stopped = impl_->stopRequested;
  }
  impl_->cv.notify_all();
  if (!ok && !stopped) return core::fail("accept tcp: " + lastSocketErrorText());
  return {};
}

bool HttpServer::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(impl_->mu);
  impl_->stopRequested = true;
  if (impl_->serving && !impl_->served) {
    // listen_after_bind flags itself running a moment after it starts.
    while (!impl_->svr.is_running() && !impl_->served) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    impl_->svr.stop();
  }
  const bool finished =
      impl_->cv.wait_until(lock, deadline, [this] { return !impl_->serving || impl_->served; });
  lock.unlock();
  impl_->cancel();
  return finished;
}

}  // namespace webui
