// One HTTP exchange on a new connection, without following redirects: the part each
// platform backend implements. The redirect rules live once, in http_client.cpp.
#pragma once

#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "net/http_client.h"
#include "net/url.h"

namespace net {

class Transport {
 public:
  virtual ~Transport() = default;
  // ctx ends at the request's overall deadline too. When it ends the exchange is abandoned
  // at once and ctx.err() returned; a body read that fails for another reason after the
  // headers arrived is reported in HttpResponse::bodyError, not as an error.
  virtual core::Result<HttpResponse> roundTrip(const core::Context& ctx, const URL& url,
                                               const HttpRequest& req) = 0;
};

std::unique_ptr<Transport> newPlatformTransport();

// The redirect-following client over any transport (newPlatformClient uses the platform's;
// tests put a stand-in for TLS under it).
HttpClientPtr newRedirectingClient(std::unique_ptr<Transport> transport);

}  // namespace net
