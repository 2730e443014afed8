// An HTTP client for tests of our own servers on loopback: one request over a new connection
// to 127.0.0.1, and the whole answer. Declared without cpp-httplib, whose header costs a unit
// 10-20 s to compile; it is sent by cpp-httplib's client in test_http_server.cpp, the test
// support's one unit that compiles that header.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace net::testing {

// Members without a default carry {} so that designated initializers may leave them out.
struct HttpCall {
  std::string method = "GET";
  std::string target = "/";  // path and query
  std::string body{};
  // Sent as given; Host, Accept and User-Agent are added unless given here.
  std::vector<Header> headers{};
  std::chrono::seconds readTimeout{5};
};

struct HttpAnswer {
  int status = 0;  // 0: no answer came (refused, reset or timed out)
  std::string body;
  std::vector<Header> headers;
  // The first value of the header (names compared without case), "" when there is none.
  std::string header(std::string_view name) const;
  size_t headerCount(std::string_view name) const;
};

HttpAnswer callLoopback(int port, const HttpCall& call);

}  // namespace net::testing
