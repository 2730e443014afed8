// The agent's engine: the poll loop, its back-off, the status shown by the web UI and the
// tray, the recent-activity list, and the handling of each delivered job.
//
// One task runs Run (and so PollOnce, job processing and acknowledgements, one at a time).
// Snapshot, Wake and PrintLocalTestPage may be called from any task at any time.
//
// Locks: mu_ guards the status fields and the activity list; the dedupe memory has its own
// mutex. Locks never nest: Snapshot reads the configuration store (whose Get takes the
// store's shared lock) before it takes mu_. No lock is held while printing or talking to the
// store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "poller/dedupe.h"
#include "poller/journal.h"
#include "spooler/choose.h"
#include "spooler/picture/picture_maker.h"

namespace net {
class HttpClient;
}

namespace poller {

struct PollResponse;  // poller/protocol.h
struct AgentJob;      // poller/protocol.h

inline constexpr const char* kLevelInfo = "info";
inline constexpr const char* kLevelWarn = "warn";
inline constexpr const char* kLevelError = "error";

// Length of the recent-activity list; older entries fall out.
inline constexpr size_t kActivityLimit = 50;
// Longest error text kept in the status, an activity entry or a log line.
inline constexpr size_t kMessageLimit = 1024;

// What became of one delivered job.
enum class JobOutcome { Printed, Failed, Reacked };

// One line of the activity list.
struct ActivityEntry {
  std::string Time;         // local wall-clock "14:05:09"
  std::string Level;        // "info", "warn" or "error"
  std::string JobToken;     // omitted from JSON when empty
  std::string OrderNumber;  // omitted from JSON when empty; "TEST" for test prints
  std::string Message;
  // The picture of what was printed (spooler::PictureStore); omitted from JSON when empty
  // or no longer kept.
  std::string PreviewID{};
  int64_t PreviewPages = 0;  // pictures of it (driver pages); in JSON when more than one
};

// A consistent copy of the poller's status.
struct StatusSnapshot {
  std::string State;  // "starting", "unconfigured", "connected" or "reconnecting"
  std::string PrinterName;
  std::string TargetOutput;      // spooler::outputName of the current configuration
  std::string LastHeartbeatUTC;  // RFC 3339 UTC, whole seconds; empty before the first poll
  std::string LastError;
  std::string ErrorKind;  // pollErrorKind of LastError (poller/error_kind.h)
  int64_t ConsecutiveErrors = 0;
  int64_t NextRetrySec = 0;
  int64_t TotalPrinted = 0;
  std::vector<ActivityEntry> RecentActivity;  // newest first
};

// JSON as the local API sends it: keys time, level, job_token?, order_number?, message,
// preview_id?, preview_pages?.
nlohmann::ordered_json toJSON(const ActivityEntry& e);
// Keys state, printer_name, target_output, last_heartbeat_utc, last_error, error_kind,
// consecutive_errors, next_retry_sec, total_printed, recent_activity (always an array).
nlohmann::ordered_json toJSON(const StatusSnapshot& s);

// The two store requests the poller makes. New fills them with the real protocol over an
// HTTP client; tests pass fakes.
struct StoreCalls {
  std::function<core::Result<PollResponse>(const core::Context&, const config::Config&)> fetchJobs;
  // token, success, error text (empty on success), the configuration of the delivering poll.
  std::function<core::Result<void>(const core::Context&, const std::string&, bool,
                                   const std::string&, const config::Config&)>
      sendAck;
};

// The wait after n failed polls in a row with the configured interval baseSec.
std::chrono::seconds ComputeBackoff(int64_t baseSec, int64_t n);

class Poller {
 public:
  // client: null for the store client (new connection per request, 15 s time-out).
  // factory: empty for spooler::FromConfig. The store must outlive the poller.
  static std::shared_ptr<Poller> New(config::Store* store,
                                     std::shared_ptr<net::HttpClient> client = nullptr,
                                     spooler::SpoolerFactory factory = nullptr);
  // Same, with the store requests given directly (tests, benchmarks).
  static std::shared_ptr<Poller> newWithCalls(config::Store* store, StoreCalls calls,
                                              spooler::SpoolerFactory factory = nullptr);

  // Keeps the dedupe memory in the journal at path as well (beside config.json), loading
  // what it holds. Call before Run. A journal that cannot be used is reported once in the
  // activity list; printing goes on without it.
  void AttachJournal(const std::string& path);

  // The loop; returns once ctx is cancelled. A job being printed when ctx ends is finished
  // and acknowledged first (its own I/O does not watch ctx); no further job is started.
  void Run(const core::Context& ctx);
  // After Run's context was cancelled: waits until Run has returned, at most bound, and
  // flushes the journal. False when the bound passed first.
  bool WaitStopped(std::chrono::milliseconds bound);
  // One poll; the wait before the next one (zero: poll again at once).
  std::chrono::seconds PollOnce(const core::Context& ctx);
  // Ends the current (or next) wait early. Never blocks; a second wake while one is pending
  // is dropped.
  void Wake();
  StatusSnapshot Snapshot() const;
  // Prints the driver test page or the hardware test ticket on the configured output.
  // Needs no store; not acknowledged, counted or remembered.
  core::Result<void> PrintLocalTestPage();
  // Pictures of what is printed, made after each job's ack by maker; none without one. Set
  // before Run.
  void SetPictureMaker(std::shared_ptr<spooler::PictureMaker> maker);

  // Package-internal steps, public for tests.
  void recordHeartbeat(const std::string& printerName, int64_t intervalSec);
  std::chrono::seconds recordError(int64_t intervalSec, const core::Error& err);
  void addActivity(const std::string& level, const std::string& jobToken,
                   const std::string& orderNumber, const std::string& message,
                   const std::string& previewID = "");
  // out: the poll's output, or the error of building it.
  JobOutcome processJob(const core::Context& ctx, const core::Result<spooler::SpoolerPtr>& out,
                        const config::Config& cfg, const AgentJob& job);
  bool wasAlreadyPrinted(const std::string& token) const;
  void markPrintedLocally(const std::string& token);

  Poller(config::Store* store, StoreCalls calls, spooler::SpoolerFactory factory);

 private:
  // True when a wake token was taken; false when the time passed or ctx ended.
  bool waitForWake(const core::Context& ctx, std::chrono::seconds d);
  void countPrinted();
  // The picture id of printed bytes or a printed document; empty without a picture maker.
  std::string queueReceiptPicture(std::string bytes, const escpos::ReadOptions& options);
  std::string queueDocumentPicture(gdi::Document doc);

  config::Store* store_;
  StoreCalls calls_;
  spooler::SpoolerFactory spoolerFactory_;

  std::mutex wakeMu_;
  std::condition_variable_any wakeCv_;
  bool wakePending_ = false;  // the one slot of the wake queue

  mutable std::shared_mutex mu_;
  std::string state_ = "starting";
  std::string printerName_;
  std::chrono::system_clock::time_point lastHeartbeat_{};  // epoch: never
  std::string lastError_;
  int64_t consecutiveErrors_ = 0;
  int64_t nextRetrySec_ = 0;
  int64_t totalPrinted_ = 0;
  std::deque<ActivityEntry> activity_;  // newest first, at most kActivityLimit entries

  DedupeMemory seen_;
  std::unique_ptr<PrintedJournal> journal_;  // set before Run, if at all
  std::set<std::string> unfinished_;         // started before a restart, never finished

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool running_ = false;
  std::shared_ptr<spooler::PictureMaker> pictures_;
};

}  // namespace poller
