/*
 * Runs a cpp-httplib server on its own thread and sends test requests to loopback ports. Requests
 * for the four registered methods funnel into one function, which records the request, looks up a
 * handler by path and turns the handler's reply into a response, optionally delayed, cut short or
 * paused midway. One mutex guards the handler table, the request log and the stop flag, which the
 * test's thread shares with the server's. Shutdown sets that flag first, so that waiting replies
 * end early.
 */
#include "tests/support/test_http_server.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "tests/support/loopback_http_client.h"

namespace net::testing {

// The loopback client (loopback_http_client.h) is sent from here too, so that cpp-httplib is
// compiled once in the test support.

std::string HttpAnswer::header(std::string_view name) const {
  for (const auto& h : headers)
    if (core::equalFoldAscii(h.name, name)) return h.value;
  return "";
}

size_t HttpAnswer::headerCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& h : headers) n += core::equalFoldAscii(h.name, name) ? 1 : 0;
  return n;
}

// Sends one request and copies the answer out. If no response arrives, as with a refused
// connection, a timeout or a body cut short, the result is a default HttpAnswer, not an error.
HttpAnswer callLoopback(int port, const HttpCall& call) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(call.readTimeout.count(), 0);
  httplib::Request req;
  req.method = call.method;
  req.path = call.target;
  for (const Header& h : call.headers) req.headers.emplace(h.name, h.value);
  req.body = call.body;
  auto res = cli.send(req);
  if (!res) return {};
  HttpAnswer a{res->status, res->body, {}};
  for (const auto& [name, value] : res->headers) a.headers.push_back({name, value});
  return a;
}

// Unlike HttpAnswer::header, this tells a missing header (nullopt) from one sent with an empty
// value. With duplicates the first match wins.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (core::equalFoldAscii(h.name, name)) return h.value;
  return std::nullopt;
}

struct TestHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards handlers, seen and stopping; cv waits on it too.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, Handler> handlers;
  std::vector<SeenRequest> seen;

  void serve(const httplib::Request& req, httplib::Response& res) {
    SeenRequest s{req.method, req.target, {}, req.body};
    for (const auto& [k, v] : req.headers) s.headers.push_back({k, v});
    // The handler is copied under the lock but called after its release, so it may itself call
    // handle() or requests() without deadlock, and a slow one does not block other requests.
    Handler h;
    {
      std::lock_guard lk(mu);
      seen.push_back(s);
      // The lookup uses the path without the query: "/a?x=1" finds the handler for "/a", while the
      // recorded target keeps "?x=1".
      auto it = handlers.find(req.path);
      if (it != handlers.end()) h = it->second;
    }
    if (!h) {
      res.status = 404;
      res.set_content("no handler", "text/plain");
      return;
    }
    Reply r = h(s);
    if (r.hold.count() > 0) {
      std::unique_lock lk(mu);
      cv.wait_for(lk, r.hold, [&] { return stopping; });
    }
    res.status = r.status;
    for (const auto& hd : r.headers) res.set_header(hd.name, hd.value);
    if (r.dropAfter && !r.body.empty()) {
      // The provider runs after serve() has returned, so it shares ownership of the body.
      auto body = std::make_shared<std::string>(std::move(r.body));
      std::size_t cut = *r.dropAfter;
      res.set_content_provider(body->size(), r.contentType,
                               [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 // With a 10-byte body and a cut of 4, the first call sends bytes
                                 // 0 to 3 of an announced 10; the next comes with offset 4 and
                                 // fails.
                                 if (offset < cut) {
                                   sink.write(body->data() + offset, cut - offset);
                                   return true;
                                 }
                                 return false;  // closes the connection mid-body
                               });
    } else if (r.pauseAfter && !r.body.empty()) {
      auto body = std::make_shared<std::string>(std::move(r.body));
      std::size_t cut = std::min(*r.pauseAfter, body->size());
      auto pause = r.pause;
      res.set_content_provider(
          body->size(), r.contentType,
          [this, body, cut, pause](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < cut) {
              sink.write(body->data() + offset, cut - offset);
              return true;
            }
            // Reached once the first part is out: with 10 bytes and a cut of 4, this call waits,
            // then sends the last 6. A cut of 0 pauses before any of the body.
            if (offset == cut) {
              std::unique_lock lk(mu);
              cv.wait_for(lk, pause, [&] { return stopping; });
            }
            sink.write(body->data() + offset, body->size() - offset);
            return true;
          });
    } else if (!r.body.empty()) {
      res.set_content(r.body, r.contentType);
    }
  }
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  // One request per connection, so no idle kept-alive connection holds up shutdown.
  impl_->server.set_keep_alive_max_count(1);
  impl_->server.set_payload_max_length(64 * 1024 * 1024);
  impl_->server.Get(".*", [this](const auto& q, auto& r) { impl_->serve(q, r); });
  impl_->server.Post(".*", [this](const auto& q, auto& r) { impl_->serve(q, r); });
  impl_->server.Put(".*", [this](const auto& q, auto& r) { impl_->serve(q, r); });
  impl_->server.Delete(".*", [this](const auto& q, auto& r) { impl_->serve(q, r); });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // bind_to_any_port already listens: connections queue until the accept loop runs.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() does nothing before the loop runs, so a quick destructor would wait forever.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between testing it
    // and going to sleep. The join must come last, since running requests still use Impl.
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestHttpServer::handle(const std::string& path, Handler h) {
  std::lock_guard lk(impl_->mu);
  impl_->handlers[path] = std::move(h);
}

int TestHttpServer::port() const {
  return impl_->port;
}
std::string TestHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> TestHttpServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->seen;
}

}  // namespace net::testing
