#include "poller/protocol.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time_format.h"
#include "net/url.h"
#include "poller/answer_noise.h"
#include "poller/retry_after.h"
#include "poller/store_answer.h"

namespace poller {

namespace {

using core::json::Json;
using core::json::ObjectReader;
using core::json::Typing;

// The store's plugin is PHP: numbers may come as text, empty values as false or [].
constexpr Typing kStoreTyping = Typing::Php;

// What a value the store's plugin sent wrongly means for the shop: the plugin (or something
// changing its answers) is out of date.
std::string storeSent(const core::Error& why) {
  return "the store sent " + why.message + " — update the print plugin";
}

// What is still known of a job that cannot be read: enough to acknowledge it and to name it.
// `why` is said as it stands, after the job's name.
AgentJob refusedJob(const Json& j, const std::string& why) {
  AgentJob job;
  ObjectReader token(j, "AgentJob", kStoreTyping);
  token.field("job_token", job.JobToken);
  if (!token.ok()) job.JobToken.clear();
  ObjectReader order(j, "AgentJob", kStoreTyping);
  order.field("order_number", job.OrderNumber);
  if (!order.ok()) job.OrderNumber.clear();
  std::string lead = job.OrderNumber.empty() ? "a job" : "order " + job.OrderNumber;
  job.ReadError = core::Error(lead + ": " + why);
  return job;
}

// A job with a value the plugin sent wrongly.
AgentJob unreadableJob(const Json& j, const core::Error& why) {
  return refusedJob(j, storeSent(why));
}

// Bytes base64 text decodes to (line ends skipped, as the decoder does), without decoding.
size_t base64DecodedSize(std::string_view text) {
  size_t chars = 0, padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    ++chars;
    padding = c == '=' ? padding + 1 : 0;
  }
  return (chars / 4) * 3 + (chars % 4 > 1 ? chars % 4 - 1 : 0) - std::min<size_t>(padding, 2);
}

// The text a document carries (its pictures are base64 text too): a bound of what it holds.
size_t textBytes(const Json& j) {
  if (j.is_string()) return j.get_ref<const std::string&>().size();
  size_t n = 0;
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) n += key.size() + textBytes(value);
  } else if (j.is_array()) {
    for (const auto& value : j) n += textBytes(value);
  }
  return n;
}

std::optional<core::Error> oversized(const AgentJob& job, const Json* printIR) {
  size_t size = base64DecodedSize(job.EscPosBase64);
  if (printIR) size += textBytes(*printIR);
  if (size <= kJobSizeLimit) return std::nullopt;
  return core::Error("the job is " + std::to_string(size) + " bytes, over the " +
                     kJobSizeLimitText + " a job may have");
}

core::Result<AgentJob> readJob(const Json& j) {
  AgentJob job;
  ObjectReader r(j, "AgentJob", kStoreTyping);
  r.field("job_token", job.JobToken);
  r.field("order_id", job.OrderID);
  r.field("order_number", job.OrderNumber);
  r.field("locale", job.Locale);
  r.field("paper_size", job.PaperSize);
  r.field("paper_width_mm", job.PaperWidthMM);
  r.field("paper_height_mm", job.PaperHeightMM);
  r.field("margin_mm", job.MarginMM);
  r.field("copies", job.Copies);
  r.field("codepage", job.Codepage);
  r.field("render_mode", job.RenderMode);
  r.field("escpos_base64", job.EscPosBase64);
  r.field("preview_lines", job.PreviewLines);
  if (r.ok()) {
    if (auto big = oversized(job, r.find("print_ir"))) return refusedJob(j, big->message);
    if (const Json* ir = r.find("print_ir")) {
      auto doc = gdi::documentFromJSON(*ir, kStoreTyping);
      if (!doc) return unreadableJob(j, doc.error());
      job.PrintIR = std::move(*doc);
    }
  }
  // One bad job must not hold back the others: it is handed on to be acknowledged as failed.
  if (!r.ok()) return unreadableJob(j, *r.error());
  return job;
}

std::string bearer(const config::Config& cfg) {
  return "Bearer " + cfg.AuthToken;
}

bool isJSON(std::string_view body) {
  return core::json::parse(body).has_value();
}

// JSON, or one JSON object with only PHP's messages and HTML comments around it: the
// print plugin answered (the REST API is where it was asked).
bool isPluginAnswer(std::string_view body) {
  return isJSON(body) || jsonInsideNoise(body).has_value();
}

// A redirect that the client did not follow with the token: the store lives elsewhere now.
std::optional<core::Error> movedAway(const net::HttpResponse& resp) {
  if (resp.status < 300 || resp.status > 399) return std::nullopt;
  auto location = resp.header("Location");
  auto from = net::parseURL(resp.url);
  if (!location || !from) return std::nullopt;
  auto to = net::resolveReference(*from, *location);
  std::string where = to ? to->str() : *location;
  return core::Error("the store moved to " + storeAddressOf(where) + ": pair again");
}

// The store answered on https for an http address: later requests go there directly, so
// the token never travels over plain http again in this run.
void noteSecureMove(StoreRoutes& routes, const std::string& storeURL, const std::string& asked,
                    const net::HttpResponse& resp) {
  auto a = net::parseURL(asked);
  auto b = net::parseURL(resp.url);
  auto store = net::parseURL(storeURL);
  if (!a || !b || !store || a->scheme != "http" || b->scheme != "https") return;
  if (a->target != b->target) return;
  std::string path = store->target == "/" ? "" : store->target;
  routes.rememberSecure(storeURL, "https://" + b->hostPort() + path);
}

// May the token go to this REST root? Only to the address the poll went to, or to its
// https form.
bool rootUsable(const std::string& root, const std::string& asked) {
  auto r = net::parseURL(root);
  auto a = net::parseURL(asked);
  if (!r || !a) return false;
  return net::sameOrigin(*r, *a) ||
         (a->scheme == "http" && r->scheme == "https" && core::equalFoldAscii(a->host, r->host));
}

class StoreRequests {
 public:
  StoreRequests(const core::Context& ctx, net::HttpClient& client, const config::Config& cfg,
                StoreRoutes& routes, const StoreTimeouts& timeouts)
      : ctx_(ctx), client_(client), cfg_(cfg), routes_(routes), timeouts_(timeouts) {}

  // The first-byte bound for this store now: longer once it was slow.
  std::chrono::milliseconds firstByte() const {
    return routes_.slow() ? timeouts_.slowFirstByte : timeouts_.firstByte;
  }

  // POST body to url with the token. The transport error comes back unchanged.
  core::Result<net::HttpResponse> post(const std::string& url, const std::string& body,
                                       bool withUserAgent, size_t bodyLimit) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = body;
    req.headers = {{"Authorization", bearer(cfg_)}, {"Content-Type", "application/json"}};
    if (withUserAgent) req.headers.push_back({"User-Agent", kUserAgent});
    req.timeout = timeouts_.overall;
    req.firstByteTimeout = firstByte();
    req.bodyLimit = bodyLimit;
    req.redirects = net::RedirectRule::SecureUpgradeOnly;
    auto resp = client_.send(ctx_, req);
    if (resp) noteSecureMove(routes_, cfg_.StoreURL, url, *resp);
    return resp;
  }

  // WordPress names its REST root in a Link header on every page; a site with plain
  // permalinks names "?rest_route=/". Asked of the answer itself, else of the home page
  // (without the token).
  std::optional<std::string> restRoot(const net::HttpResponse& answer) {
    if (auto link = answer.header("Link"))
      if (auto root = restRootFromLink(*link)) return root;
    net::HttpRequest home;
    home.url = routes_.base(cfg_.StoreURL) + "/";
    home.headers = {{"User-Agent", kUserAgent}};
    home.timeout = timeouts_.overall;
    home.firstByteTimeout = firstByte();
    home.bodyLimit = 0;
    auto resp = client_.send(ctx_, home);
    if (!resp) return std::nullopt;
    if (auto link = resp->header("Link")) return restRootFromLink(*link);
    return std::nullopt;
  }

  // The poll's answer, or the answer at the REST root the site names when "/wp-json/" gave
  // no REST answer at all (plain permalinks: a 404 page or the theme's home page).
  core::Result<net::HttpResponse> poll(const std::string& body) {
    std::string url = routes_.endpointURL(cfg_.StoreURL, "poll");
    auto resp = post(url, body, true, kPollBodyLimit);
    if (!resp) return resp;
    const bool noREST = (resp->status == 404 || resp->status == 200) && !isPluginAnswer(resp->body);
    if (!noREST || !routes_.usesDefaultRoute(cfg_.StoreURL)) return resp;

    std::string root = routes_.base(cfg_.StoreURL) + "/?rest_route=/";
    if (auto found = restRoot(*resp); found && rootUsable(*found, url)) root = *found;
    std::string fallback = endpointUnderRoot(root, "poll");
    if (fallback == url) return resp;  // the REST API is where we asked: something else is wrong
    auto second = post(fallback, body, true, kPollBodyLimit);
    if (!second || !isPluginAnswer(second->body)) return resp;
    routes_.rememberRestRoot(cfg_.StoreURL, root);
    return second;
  }

 private:
  const core::Context& ctx_;
  net::HttpClient& client_;
  const config::Config& cfg_;
  StoreRoutes& routes_;
  const StoreTimeouts& timeouts_;
};

bool noAnswerBegan(const core::Error& e) {
  for (const core::Error* c = &e; c; c = c->cause.get())
    if (c->message.find(net::kNoAnswerWithin) != std::string::npos) return true;
  return false;
}

}  // namespace

core::Result<PollResponse> decodePollResponse(std::string_view body) {
  auto parsed = core::json::parse(body);
  if (!parsed) return core::fail(parsed.error());
  const Json& j = *parsed;
  PollResponse out;
  ObjectReader r(j, "PollResponse", kStoreTyping);
  r.field("printer_id", out.PrinterID);
  r.field("printer_name", out.PrinterName);
  r.field("polling_interval_sec", out.PollingIntervalSec);
  r.field("server_time_utc", out.ServerTimeUTC);
  r.list("jobs", out.Jobs, readJob, "[]AgentJob");
  if (!r.ok()) return core::fail(*r.error());
  return out;
}

core::Result<PollResponse> fetchJobs(const core::Context& ctx, net::HttpClient& client,
                                     const config::Config& cfg, StoreRoutes& routes,
                                     const StoreTimeouts& timeouts) {
  std::string url = routes.endpointURL(cfg.StoreURL, "poll");
  if (auto ok = net::validateURL(url); !ok) return core::fail(ok.error());
  nlohmann::ordered_json body = {
      {"device_uid", cfg.DeviceUID}, {"status", "online"}, {"max_jobs", kMaxJobsPerPoll}};
  StoreRequests store(ctx, client, cfg, routes, timeouts);
  const auto bound = store.firstByte();
  const auto started = std::chrono::steady_clock::now();
  auto resp = store.poll(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  const auto took = std::chrono::steady_clock::now() - started;
  if (!resp) {
    if (noAnswerBegan(resp.error())) {
      // A slow host is not an unreachable one: the next poll waits longer for it.
      routes.noteSlow(true);
      return core::failWrap(
          "poll request failed",
          core::Error::wrap("the store did not begin its answer within " +
                                core::formatDuration(bound) + "; the next poll waits up to " +
                                core::formatDuration(timeouts.slowFirstByte),
                            resp.error()));
    }
    if (auto hint = clockHint(resp.error(), std::chrono::system_clock::now()))
      return core::failWrap("poll request failed", core::Error::wrap(*hint, resp.error()));
    return core::failWrap("poll request failed", resp.error());
  }
  // Slow it stays while it needs longer than the usual bound; an answer in good time ends it.
  const bool slow = took > timeouts.firstByte;
  routes.noteSlow(slow && routes.slow());
  const int64_t answerSec =
      slow ? std::chrono::duration_cast<std::chrono::seconds>(took + std::chrono::milliseconds(500))
                 .count()
           : 0;
  if (auto login = loginWall(*resp)) return core::fail(*login);
  if (auto moved = movedAway(*resp)) return core::fail(*moved);
  if (auto refused = explainRefusal(*resp)) return core::fail(*refused);
  // A body read error is ignored on purpose: what arrived is decoded (and fails if cut).
  if (resp->status != 200) {
    std::string wait;
    if (resp->status == 429 || resp->status == 503)
      if (auto value = resp->header("Retry-After"))
        if (auto d = parseRetryAfter(*value, std::chrono::system_clock::now()))
          wait = storeWaitNote(*d);
    const std::string lead = "poll HTTP " + std::to_string(resp->status) + wait + ": ";
    // A web page is named by its title; the page itself goes only to Details.
    if (isWebPage(resp->body))
      return core::fail(withAnswer(lead + answerSummary(resp->body), resp->body));
    return core::fail(lead + core::trimCopy(resp->body));
  }
  if (resp->truncated)
    return core::fail(std::string("the store's answer is larger than ") + kPollBodyLimitText +
                      ": its jobs wait at the store; lower the batch size or the image sizes "
                      "there");
  auto decoded = decodePollResponse(resp->body);
  if (decoded) decoded->AnswerSec = answerSec;
  if (!decoded) {
    if (!isJSON(resp->body)) {
      // A PHP notice before the answer or a cache's comment after it does not spoil it.
      if (auto inner = jsonInsideNoise(resp->body))
        if (auto answer = decodePollResponse(*inner)) {
          if (routes.firstNoisyAnswer())
            core::log::print("the store's answer had text around it (a PHP notice?): " +
                             answerStart(resp->body));
          answer->AnswerSec = answerSec;
          return answer;
        }
      return core::fail(invalidPollJSON(decoded.error(), resp->body));
    }
    return core::failWrap("invalid poll JSON", core::Error(storeSent(decoded.error())));
  }
  return decoded;
}

core::Result<PollResponse> fetchJobs(const core::Context& ctx, net::HttpClient& client,
                                     const config::Config& cfg) {
  StoreRoutes routes;
  return fetchJobs(ctx, client, cfg, routes);
}

core::Result<void> sendAck(const core::Context& ctx, net::HttpClient& client,
                           const std::string& jobToken, bool success, const std::string& errorText,
                           const config::Config& cfg, StoreRoutes& routes,
                           const StoreTimeouts& timeouts) {
  std::string url = routes.endpointURL(cfg.StoreURL, "ack");
  if (auto ok = net::validateURL(url); !ok) return core::fail(ok.error());
  nlohmann::ordered_json body = {
      {"job_token", jobToken}, {"success", success}, {"error", errorText}};
  StoreRequests store(ctx, client, cfg, routes, timeouts);
  auto resp = store.post(url, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         false, kAckBodyLimit);
  if (!resp) return core::fail(resp.error());
  if (auto login = loginWall(*resp)) return core::fail(*login);
  if (resp->status >= 200 && resp->status <= 299) {
    if (auto unconfirmed = unconfirmedAck(*resp)) return core::fail(*unconfirmed);
    return {};
  }
  if (auto moved = movedAway(*resp)) return core::fail(*moved);
  const std::string_view start = std::string_view(resp->body).substr(0, kAckErrorBodyLimit);
  const std::string lead = "ack HTTP " + std::to_string(resp->status) + ": ";
  if (isWebPage(start)) return core::fail(withAnswer(lead + answerSummary(start), start));
  return core::fail(lead + core::trimCopy(start));
}

core::Result<void> sendAck(const core::Context& ctx, net::HttpClient& client,
                           const std::string& jobToken, bool success, const std::string& errorText,
                           const config::Config& cfg) {
  StoreRoutes routes;
  return sendAck(ctx, client, jobToken, success, errorText, cfg, routes);
}

}  // namespace poller
