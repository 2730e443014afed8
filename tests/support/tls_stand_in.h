// A client for redirect tests without TLS: the real redirect rules and the platform's own
// transport, except that an https address on loopback is sent as plain http to the same
// port. The scheme each exchange was meant for is recorded, so a test can tell which hop
// went "over TLS".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/transport.h"

namespace net::testing {

class TlsStandIn : public Transport {
 public:
  explicit TlsStandIn(std::shared_ptr<std::vector<std::string>> schemes)
      : inner_(newPlatformTransport()), schemes_(std::move(schemes)) {}

  core::Result<HttpResponse> roundTrip(const core::Context& ctx, const URL& url,
                                       const HttpRequest& req) override {
    {
      std::lock_guard lk(mu_);
      schemes_->push_back(url.scheme);
    }
    URL plain = url;
    if (plain.scheme == "https" && plain.isLoopbackHost()) plain.scheme = "http";
    return inner_->roundTrip(ctx, plain, req);
  }

 private:
  std::unique_ptr<Transport> inner_;
  std::mutex mu_;
  std::shared_ptr<std::vector<std::string>> schemes_;
};

// schemes receives "http" or "https" for every exchange, in order.
inline HttpClientPtr newTlsStandInClient(std::shared_ptr<std::vector<std::string>> schemes) {
  return newRedirectingClient(std::make_unique<TlsStandIn>(std::move(schemes)));
}

}  // namespace net::testing
