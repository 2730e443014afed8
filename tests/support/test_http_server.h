// A loopback HTTP server for tests: runs inside the test process on 127.0.0.1 and a free
// port, answers with handlers the test registers, and records every request it saw.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace net::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<Header> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// Members without a default carry {} so that designated initializers may leave them out
// (GCC 12 warns of a missing initializer otherwise).
struct Reply {
  int status = 200;
  std::vector<Header> headers{};
  std::string body{};
  std::string contentType = "application/json";
  // Wait this long before answering (ends early when the server shuts down).
  std::chrono::milliseconds hold{0};
  // Announce the whole body but send only this many bytes, then drop the connection.
  std::optional<std::size_t> dropAfter{};
  // Send this many bytes of the body, wait pause (ends early when the server shuts down),
  // then send the rest: an answer that has begun but is slow to arrive.
  std::optional<std::size_t> pauseAfter{};
  std::chrono::milliseconds pause{0};
};

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Answers every method on exactly this path; unknown paths get 404.
  void handle(const std::string& path, Handler h);
  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<SeenRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace net::testing
