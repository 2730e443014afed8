// One small HTTP client interface for the store conversation and logo downloads, with a
// real backend per platform (libcurl on Linux, WinHTTP on Windows).
//
// Every request opens a new connection (no keep-alive), has one overall time-out covering
// connecting, sending, redirects and reading the whole body (and, if asked, a shorter one
// for connecting and the start of each answer), and is aborted promptly when its context
// ends. gzip and deflate answers are asked for and arrive decoded. Certificates are verified
// against the system's trusted roots; a proxy is used only when the platform's standard settings
// name one. Redirects are followed by our own code, and the Authorization header is only carried to
// the same scheme, host and port.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace net {

struct Header {
  std::string name;
  std::string value;
};

// Which redirect answers Do follows.
enum class RedirectRule {
  // Any redirect; 301/302/303 turn a POST into a GET without its body, and Authorization
  // only follows to the same scheme, host and port.
  Browser,
  // For requests that carry credentials: only a move from http to https on the same host
  // (method, body and headers kept) and a 307/308 within the same origin are followed; any
  // other redirect answer is returned as the response.
  SecureUpgradeOnly,
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// address
  std::vector<Header> headers;
  std::string body;  // sent as is; empty means no body
  // Whole exchange, redirects included; the context's own deadline still applies.
  std::chrono::milliseconds timeout{15000};
  // Connecting, and the start of the answer (its status line), of each exchange must come
  // within this; an answer that has started may then take up to timeout. Zero: only timeout.
  // Running out gives an error whose message holds kNoAnswerWithin.
  std::chrono::milliseconds firstByteTimeout{0};
  // At most this many body bytes are read; the rest is left unread (see truncated).
  std::size_t bodyLimit = std::numeric_limits<std::size_t>::max();
  RedirectRule redirects = RedirectRule::Browser;
};

struct HttpResponse {
  int status = 0;
  std::string url;              // the address that gave this answer (after redirects)
  std::vector<Header> headers;  // as received, in order
  std::string body;             // at most bodyLimit bytes
  // The body had more than bodyLimit bytes; they were not read.
  bool truncated = false;
  // Reading the body failed after the status and headers arrived; body holds what came.
  std::optional<core::Error> bodyError;

  // First header of that name (any letter case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request (following redirects). Errors: an unusable request (bad address) or a
  // transport failure (connection, name lookup, TLS, time-out, cancellation). Any status
  // code, 4xx and 5xx included, is a response, not an error.
  virtual core::Result<HttpResponse> send(const core::Context& ctx, const HttpRequest& req) = 0;
};

using HttpClientPtr = std::shared_ptr<HttpClient>;

// In the error of an exchange whose answer did not begin within firstByteTimeout: "no answer
// began within 15s".
inline constexpr std::string_view kNoAnswerWithin = "no answer began within ";

// The platform's client (libcurl or WinHTTP) with our redirect handling on top.
HttpClientPtr newPlatformClient();

// Checks that url can be requested (http or https, a host, a valid port). This is the
// "request cannot be made" step, separate from sending.
core::Result<void> validateURL(std::string_view url);

}  // namespace net
