// The status and activity list the loop writes and the web UI and tray read; see
// status_board.h for what is reported when.
#include "poller/status_board.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/time_format.h"
#include "poller/backoff.h"
#include "poller/error_kind.h"
#include "poller/retry_after.h"
#include "poller/store_answer.h"

namespace poller {

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output. The page count depends on the picture: an entry with PreviewPages 3 but no PreviewID
// leaves out both keys.
nlohmann::ordered_json toJSON(const ActivityEntry& e) {
  nlohmann::ordered_json j;
  j["time"] = e.Time;
  j["level"] = e.Level;
  if (!e.JobToken.empty()) j["job_token"] = e.JobToken;
  if (!e.OrderNumber.empty()) j["order_number"] = e.OrderNumber;
  j["message"] = e.Message;
  if (!e.PreviewID.empty()) j["preview_id"] = e.PreviewID;
  if (!e.PreviewID.empty() && e.PreviewPages > 1) j["preview_pages"] = e.PreviewPages;
  return j;
}

nlohmann::ordered_json toJSON(const StatusSnapshot& s) {
  nlohmann::ordered_json j;
  j["state"] = s.State;
  j["printer_name"] = s.PrinterName;
  j["target_output"] = s.TargetOutput;
  j["last_heartbeat_utc"] = s.LastHeartbeatUTC;
  j["last_error"] = s.LastError;
  j["last_error_detail"] = s.LastErrorDetail;
  j["error_kind"] = s.ErrorKind;
  j["consecutive_errors"] = s.ConsecutiveErrors;
  j["next_retry_sec"] = s.NextRetrySec;
  j["total_printed"] = s.TotalPrinted;
  j["slow_answer_sec"] = s.SlowAnswerSec;
  // Starts as an explicit array so that an empty activity list is sent as [] and not as null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& e : s.RecentActivity) list.push_back(toJSON(e));
  j["recent_activity"] = std::move(list);
  return j;
}

// The caller must hold mu_ exclusively: summary_ is a plain integer, and a waiter tests it under
// the same lock, so no wake-up can fall between its test and its sleep.
void StatusBoard::changed(bool summary) {
  version_.fetch_add(1, std::memory_order_release);
  if (!summary) return;
  ++summary_;
  summaryCv_.notify_all();
}

// Returns at once when seen is already out of date. After a stop the result may still equal seen,
// so a caller has to compare or look at its token before treating it as a change.
uint64_t StatusBoard::waitSummaryChange(uint64_t seen, std::stop_token stop) const {
  std::unique_lock lk(mu_);
  summaryCv_.wait(lk, stop, [&] { return summary_ != seen; });
  return summary_;
}

void StatusBoard::recordHeartbeat(const std::string& printerName, int64_t intervalSec) {
  int64_t previousErrors;
  {
    std::unique_lock lk(mu_);
    previousErrors = consecutiveErrors_;
    // Compared before the fields below are overwritten; afterwards the old state and name would be
    // gone and no change would be seen.
    const bool summary = state_ != "connected" || printerName_ != printerName;
    state_ = "connected";
    printerName_ = printerName;
    lastHeartbeat_ = std::chrono::system_clock::now();
    lastError_.clear();
    lastErrorDetail_.clear();
    consecutiveErrors_ = 0;
    nextRetrySec_ = intervalSec;
    changed(summary);
  }
  // Runs after the block has released mu_, because addActivity takes that lock itself and a
  // shared_mutex cannot be locked twice by one thread. previousErrors carries the old count out of
  // the block.
  if (previousErrors > 0)
    addActivity(kLevelInfo, "", "", "Connection restored to store (" + printerName + ")");
}

void StatusBoard::recordAnswerTime(int64_t slowSec) {
  int64_t before;
  {
    std::unique_lock lk(mu_);
    // exchange hands back the old value, which decides both reports: 0 to 20 raises the version
    // and adds a warning, 20 to 25 only raises the version, 25 to 25 does neither.
    before = std::exchange(slowAnswerSec_, slowSec);
    if (before != slowSec) changed(false);
  }
  if (before == 0 && slowSec > 0)
    addActivity(kLevelWarn, "", "",
                "The store answers slowly (" + std::to_string(slowSec) +
                    " s); the agent waits up to 60 s for its answers");
}

std::chrono::seconds StatusBoard::recordError(int64_t intervalSec, const core::Error& err) {
  const std::string message = core::cutText(err.message, kMessageLimit);
  int64_t n;
  std::chrono::seconds wait;
  {
    std::unique_lock lk(mu_);
    // Counts this failure too, so n is 1 for the first of a run. The wait is then read from the
    // full err.message, not from the shortened copy.
    n = ++consecutiveErrors_;
    // A busy store that names its wait is given it instead of the back-off.
    wait = storeWaitOf(err.message).value_or(ComputeBackoff(intervalSec, n));
    const bool summary = state_ != "reconnecting";
    state_ = "reconnecting";
    lastError_ = message;
    // Empty when this error carries no answer of the store, so the detail of an earlier error does
    // not linger beside a new message.
    lastErrorDetail_ = core::cutText(answerOf(err), kMessageLimit);
    nextRetrySec_ = wait.count();
    changed(summary);
  }
  core::log::print("[POLLER] error #" + std::to_string(n) + " (retry in " +
                   core::formatDuration(wait) + "): " + message);
  // Lists errors 1, 5, 10, 15 and so on of a run; the log line above is written for each one.
  if (n == 1 || n % 5 == 0)
    addActivity(kLevelError, "", "",
                "Poll error #" + std::to_string(n) + " (retry in " + std::to_string(wait.count()) +
                    "s): " + message);
  return wait;
}

void StatusBoard::recordUnconfigured(const std::string& lastError, std::chrono::seconds retry) {
  std::unique_lock lk(mu_);
  const bool summary = state_ != "unconfigured";
  state_ = "unconfigured";
  lastError_ = lastError;
  lastErrorDetail_.clear();
  // With the count back at 0, the next heartbeat finds no previous errors and reports no restored
  // connection.
  consecutiveErrors_ = 0;
  nextRetrySec_ = retry.count();
  changed(summary);
}

void StatusBoard::countPrinted() {
  std::unique_lock lk(mu_);
  ++totalPrinted_;
  changed(true);
}

// Takes mu_ itself, so it must be called without the lock. The text is cut, logged and built into
// an entry first, which keeps the locked part down to the list update.
void StatusBoard::addActivity(const std::string& level, const std::string& jobToken,
                              const std::string& orderNumber, const std::string& text,
                              const std::string& previewID) {
  std::string message = core::cutText(text, kMessageLimit);
  core::log::print("[" + core::asciiUpper(level) + "] " + message);
  // Tokens, order numbers and error bodies come from the store: kept to one line each.
  ActivityEntry e{core::formatLocal(std::chrono::system_clock::now(), "%H:%M:%S"),
                  level,
                  core::escapeControl(jobToken),
                  core::escapeControl(orderNumber),
                  core::escapeControl(message),
                  previewID};
  std::unique_lock lk(mu_);
  // New entries go in at the front, so the resize drops the oldest from the back.
  activity_.push_front(std::move(e));
  if (activity_.size() > kActivityLimit) activity_.resize(kActivityLimit);
  changed();
}

StatusSnapshot StatusBoard::snapshot() const {
  StatusSnapshot s;
  {
    // A shared lock is enough for copying and lets several readers in at once. The error kind is
    // worked out after it is released, from the copied LastError, so the two agree.
    std::shared_lock lk(mu_);
    s.State = state_;
    s.PrinterName = printerName_;
    if (lastHeartbeat_ != std::chrono::system_clock::time_point{})
      s.LastHeartbeatUTC = core::formatRFC3339UTC(lastHeartbeat_);
    s.LastError = lastError_;
    s.LastErrorDetail = lastErrorDetail_;
    s.ConsecutiveErrors = consecutiveErrors_;
    s.NextRetrySec = nextRetrySec_;
    s.TotalPrinted = totalPrinted_;
    s.SlowAnswerSec = slowAnswerSec_;
    s.RecentActivity.assign(activity_.begin(), activity_.end());
  }
  s.ErrorKind = pollErrorKind(s.LastError);
  return s;
}

}  // namespace poller
