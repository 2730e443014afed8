// The conversation with the store: poll for pending jobs and acknowledge each one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "gdi/document.h"
#include "net/http_client.h"
#include "poller/store_routes.h"

namespace poller {

// One print job as the store hands it out.
struct AgentJob {
  std::string JobToken;
  int64_t OrderID = 0;
  std::string OrderNumber;
  std::string Locale;
  std::string PaperSize;
  int64_t PaperWidthMM = 0;
  int64_t PaperHeightMM = 0;
  int64_t MarginMM = 0;
  int64_t Copies = 0;
  std::string Codepage;
  std::string RenderMode;
  std::string EscPosBase64;
  std::vector<std::string> PreviewLines;
  // The print document for the driver output; absent when the store sends none (or null).
  std::optional<gdi::Document> PrintIR;
  // The job could not be read (a field of the wrong type); only JobToken and OrderNumber
  // are known, and the job is acknowledged as failed with this error.
  std::optional<core::Error> ReadError;
};

// The body of a successful poll.
struct PollResponse {
  int64_t PrinterID = 0;
  std::string PrinterName;
  int64_t PollingIntervalSec = 0;
  std::vector<AgentJob> Jobs;
  std::string ServerTimeUTC;
  // Not in the answer: the whole seconds the store took when that was longer than its
  // first-byte bound (a slow store, shown as such); 0 for an answer in good time.
  int64_t AnswerSec = 0;
};

// How long the store may take. Connecting and the start of an answer have firstByte; an
// answer that has begun may arrive for up to overall. A store that once did not begin its
// answer in time (the host needs 20 s) is given slowFirstByte from then on, until it answers
// in good time again.
struct StoreTimeouts {
  std::chrono::milliseconds firstByte{15000};
  std::chrono::milliseconds slowFirstByte{60000};
  std::chrono::milliseconds overall{60000};
};

inline constexpr const char* kPollPath = "/wp-json/kestrovia-pro/v1/device/agent/poll";
inline constexpr const char* kAckPath = "/wp-json/kestrovia-pro/v1/device/agent/ack";
inline constexpr const char* kUserAgent = "Kestrovia-Local-Agent/1.0";
// A poll answer is read up to this size; a larger one is refused whole (its jobs wait at the
// store), as nothing in it can be trusted to be complete.
inline constexpr std::size_t kPollBodyLimit = 64 * 1024 * 1024;
inline constexpr const char* kPollBodyLimitText = "64 MiB";
// One job's content (its printer bytes after base64 decoding, plus its print document) up to
// this size; a larger job is acknowledged failed alone and the rest of the poll prints.
inline constexpr std::size_t kJobSizeLimit = 16 * 1024 * 1024;
inline constexpr const char* kJobSizeLimitText = "16 MiB";
inline constexpr std::size_t kAckErrorBodyLimit = 1024;
// Read of an ack's answer: enough to tell the plugin's JSON from a login or cache page.
inline constexpr std::size_t kAckBodyLimit = 64 * 1024;
inline constexpr int64_t kMaxJobsPerPoll = 5;

// POST poll with the configuration copy of this poll. Errors: the request-construction
// error unchanged, "poll request failed: <cause>", "poll HTTP <code>: <body>",
// "invalid poll JSON: <cause>; the answer began …", "the store moved to <address>: pair
// again", and for a 401 that is not the print plugin's own token refusal an explanation
// (the token did not arrive, or WordPress refused first). routes: what was learnt about
// the store's endpoints in this run (plain permalinks, a move to https); it is used and
// updated. A poll whose answer did not begin in time fails with "poll request failed: the
// store did not begin its answer within <bound>; the next poll waits up to <slow bound>: …".
core::Result<PollResponse> fetchJobs(const core::Context& ctx, net::HttpClient& client,
                                     const config::Config& cfg, StoreRoutes& routes,
                                     const StoreTimeouts& timeouts = {});
core::Result<PollResponse> fetchJobs(const core::Context& ctx, net::HttpClient& client,
                                     const config::Config& cfg);

// POST ack for one job. errorText is the plain failure message (empty on success). Errors:
// the request-construction or transport error unchanged, "ack HTTP <code>: <body>", "the
// store moved to <address>: pair again".
core::Result<void> sendAck(const core::Context& ctx, net::HttpClient& client,
                           const std::string& jobToken, bool success, const std::string& errorText,
                           const config::Config& cfg, StoreRoutes& routes,
                           const StoreTimeouts& timeouts = {});
core::Result<void> sendAck(const core::Context& ctx, net::HttpClient& client,
                           const std::string& jobToken, bool success, const std::string& errorText,
                           const config::Config& cfg);

// Decodes a poll answer's body: keys in any letter case, values as PHP writes them (numbers
// as text, false or [] for nothing). A job that still cannot be read comes back with its
// ReadError; only a body that is not a poll answer at all fails. Exposed for tests and
// fuzzing.
core::Result<PollResponse> decodePollResponse(std::string_view body);

}  // namespace poller
