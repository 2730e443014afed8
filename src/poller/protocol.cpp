#include "poller/protocol.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/text.h"

namespace poller {

namespace {

using core::json::Json;
using core::json::ObjectReader;


core::Result<AgentJob> readJob(const Json& j) {
  AgentJob job;
  ObjectReader r(j, "AgentJob");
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
    if (const Json* ir = r.find("print_ir")) {
      auto doc = gdi::documentFromJSON(*ir);
      if (!doc) return core::fail(doc.error());
      job.PrintIR = std::move(*doc);
    }
  }
  if (!r.ok()) return core::fail(*r.error());
  return job;
}

std::string bearer(const config::Config& cfg) {
  return "Bearer " + cfg.AuthToken;
}

}  // namespace

core::Result<PollResponse> decodePollResponse(std::string_view body) {
  auto parsed = core::json::parse(body);
  if (!parsed) return core::fail(parsed.error());
  const Json& j = *parsed;
  PollResponse out;
  ObjectReader r(j, "PollResponse");
  r.field("printer_id", out.PrinterID);
  r.field("printer_name", out.PrinterName);
  r.field("polling_interval_sec", out.PollingIntervalSec);
  r.field("server_time_utc", out.ServerTimeUTC);
  r.list("jobs", out.Jobs, readJob, "[]AgentJob");
  if (!r.ok()) return core::fail(*r.error());
  return out;
}

core::Result<PollResponse> fetchJobs(const core::Context& ctx, net::HttpClient& client,
                                     const config::Config& cfg) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = cfg.StoreURL + kPollPath;
  if (auto ok = net::validateURL(req.url); !ok) return core::fail(ok.error());
  nlohmann::ordered_json body = {
      {"device_uid", cfg.DeviceUID}, {"status", "online"}, {"max_jobs", kMaxJobsPerPoll}};
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  req.headers = {{"Authorization", bearer(cfg)},
                 {"Content-Type", "application/json"},
                 {"User-Agent", kUserAgent}};
  req.timeout = kStoreTimeout;
  req.bodyLimit = kPollBodyLimit;

  auto resp = client.send(ctx, req);
  if (!resp) return core::failWrap("poll request failed", resp.error());
  // A body read error is ignored on purpose: what arrived is decoded (and fails if cut).
  if (resp->status != 200)
    return core::fail("poll HTTP " + std::to_string(resp->status) + ": " +
                      core::trimCopy(resp->body));
  auto decoded = decodePollResponse(resp->body);
  if (!decoded) return core::failWrap("invalid poll JSON", decoded.error());
  return decoded;
}

core::Result<void> sendAck(const core::Context& ctx, net::HttpClient& client,
                           const std::string& jobToken, bool success, const std::string& errorText,
                           const config::Config& cfg) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = cfg.StoreURL + kAckPath;
  if (auto ok = net::validateURL(req.url); !ok) return core::fail(ok.error());
  nlohmann::ordered_json body = {
      {"job_token", jobToken}, {"success", success}, {"error", errorText}};
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  req.headers = {{"Authorization", bearer(cfg)}, {"Content-Type", "application/json"}};
  req.timeout = kStoreTimeout;
  req.bodyLimit = kAckErrorBodyLimit;

  auto resp = client.send(ctx, req);
  if (!resp) return core::fail(resp.error());
  if (resp->status >= 200 && resp->status <= 299) return {};
  return core::fail("ack HTTP " + std::to_string(resp->status) + ": " + core::trimCopy(resp->body));
}

}  // namespace poller
