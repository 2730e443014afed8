// WinHTTP backend: not finished yet; every request fails plainly.
#include "net/transport.h"

namespace net {

namespace {
class WinHttpTransport : public Transport {
 public:
  core::Result<HttpResponse> RoundTrip(const core::Context&, const URL&,
                                       const HttpRequest&) override {
    return core::fail("WinHTTP client not available in this build yet");
  }
};
}  // namespace

std::unique_ptr<Transport> newPlatformTransport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace net
