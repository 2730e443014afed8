// The HTTP server that carries requests to a HandlerFunc (cpp-httplib underneath; this is
// the one file of the agent that includes it). Every request is read whole within its limits
// before a thread is given to it, must come from the user running the agent (peer_owner.h),
// and passes the checks of request_guard.h against the address actually listened on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "webui/request_reader.h"
#include "webui/server.h"

namespace webui {

struct HttpLimits {
  RequestLimits request;  // header section and body sizes
  // The whole header section of each request must arrive within headerTime (counted from the
  // connection, or from the first byte of a later request on it); its body within bodyTime
  // after that. Slower clients get 408 and are disconnected.
  std::chrono::milliseconds headerTime{5000};
  std::chrono::milliseconds bodyTime{5000};
};

class HttpServer {
 public:
  // Binds and listens on addr ("host:port"; port 0 takes a free one). Fails when the address
  // cannot be listened on, also when another process already listens there.
  static core::Result<std::unique_ptr<HttpServer>> listen(const std::string& addr,
                                                          HandlerFunc handler,
                                                          HttpLimits limits = {});
  ~HttpServer();

  int port() const;
  // Serves until shutdown; an error when accepting connections failed.
  core::Result<void> serve();
  // Stops accepting, then waits up to `grace` for the requests in flight. When time runs
  // out, long handlers are told to stop and false is returned; the server must then be kept
  // alive (not destroyed) until the process ends.
  bool shutdown(std::chrono::milliseconds grace);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace webui
