#include "net/http_client.h"

#include "core/text.h"
#include "core/time_format.h"
#include "net/transport.h"
#include "net/url.h"

namespace net {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (core::equalFoldAscii(h.name, name)) return h.value;
  return std::nullopt;
}

core::Result<void> validateURL(std::string_view url) {
  auto u = parseURL(url);
  if (!u) return core::fail(u.error());
  return {};
}

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void removeHeader(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return core::equalFoldAscii(h.name, name); });
}

// http to https on the same host name: the same site, now over TLS. The token may follow
// (it went over plain http once already; from here on it never does again).
bool secureUpgrade(const URL& from, const URL& to) {
  return from.scheme == "http" && to.scheme == "https" && core::equalFoldAscii(from.host, to.host);
}

// "Post", "Get": the form our error texts start with.
std::string methodWord(std::string_view method) {
  std::string w = core::asciiLower(method);
  if (!w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

class RedirectingClient : public HttpClient {
 public:
  explicit RedirectingClient(std::unique_ptr<Transport> t) : transport_(std::move(t)) {}

  core::Result<HttpResponse> send(const core::Context& ctx, const HttpRequest& req) override {
    auto parsed = parseURL(req.url);
    if (!parsed) return core::fail(parsed.error());
    URL url = *parsed;
    HttpRequest hop = req;
    // One deadline for the whole chain: the child context fires it through its stop token.
    auto [rctx, cancel] = core::withTimeout(ctx, req.timeout);
    for (int redirects = 0;; ++redirects) {
      std::string lead = methodWord(hop.method) + " " + core::quote(url.str());
      auto resp = transport_->roundTrip(rctx, url, hop);
      if (!resp) {
        // Read before cancel(): cancelling ends rctx too, which would make every failure
        // look like the time-out.
        const bool timedOut = rctx.done() && !ctx.done();
        cancel();
        if (timedOut)
          return core::failWrap(
              lead, core::Error("request timed out after " + core::formatDuration(req.timeout)));
        if (ctx.done()) return core::failWrap(lead, ctx.err());
        return core::failWrap(lead, resp.error());
      }
      resp->url = url.str();
      auto location = resp->header("Location");
      if (!isRedirect(resp->status) || !location) {
        cancel();
        return resp;
      }
      if (redirects == kMaxRedirects) {
        cancel();
        return core::failWrap(lead, core::Error("stopped after 10 redirects"));
      }
      auto next = resolveReference(url, *location);
      if (!next) {
        cancel();
        return core::failWrap(lead,
                              core::Error::wrap("failed to parse Location header", next.error()));
      }
      if (hop.redirects == RedirectRule::SecureUpgradeOnly && !secureUpgrade(url, *next) &&
          !(sameOrigin(url, *next) && (resp->status == 307 || resp->status == 308))) {
        cancel();
        return resp;
      }
      // 301/302/303 repeat a POST as a GET without its body (what browsers do); 307/308
      // repeat the request as it was.
      if (hop.redirects == RedirectRule::Browser && resp->status != 307 && resp->status != 308 &&
          hop.method != "GET" && hop.method != "HEAD") {
        hop.method = "GET";
        hop.body.clear();
        removeHeader(hop.headers, "Content-Type");
        removeHeader(hop.headers, "Content-Length");
      }
      // The token belongs to the store's address only: never hand it to another host,
      // port or scheme (an https store redirecting to plain http included).
      const bool upgradeKeepsToken =
          hop.redirects == RedirectRule::SecureUpgradeOnly && secureUpgrade(url, *next);
      if (!sameOrigin(url, *next) && !upgradeKeepsToken) {
        removeHeader(hop.headers, "Authorization");
        removeHeader(hop.headers, "Cookie");
      }
      url = *next;
    }
  }

 private:
  std::unique_ptr<Transport> transport_;
};

}  // namespace

HttpClientPtr newRedirectingClient(std::unique_ptr<Transport> transport) {
  return std::make_shared<RedirectingClient>(std::move(transport));
}

HttpClientPtr newPlatformClient() {
  return newRedirectingClient(newPlatformTransport());
}

}  // namespace net
