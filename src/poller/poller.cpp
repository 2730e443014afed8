// Construction, status, activity, back-off and the wake slot of the poller.
#include "poller/poller.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/time_format.h"
#include "poller/error_kind.h"

namespace poller {

namespace {
constexpr int64_t kBackoffCap = 30;
}

// Only the second and later failures double and cap the wait. With base 5, n = 3 gives 5, 10, 20,
// and n = 4 finds 20 at or above 15 and settles on 30. A base below 2, negative ones included,
// counts as 5.
std::chrono::seconds ComputeBackoff(int64_t baseSec, int64_t n) {
  if (baseSec < 2) baseSec = 5;
  // The first failure waits the configured interval even above the cap, so base 45 gives 45 and
  // then 30.
  if (n <= 1) return std::chrono::seconds(baseSec);
  int64_t wait = baseSec;
  for (int64_t i = 1; i < n; ++i) {
    // Doubling anything from half the cap on reaches it; checking first also keeps a huge
    // base from overflowing.
    if (wait >= kBackoffCap / 2) {
      wait = kBackoffCap;
      break;
    }
    wait *= 2;
  }
  if (wait > kBackoffCap) wait = kBackoffCap;
  return std::chrono::seconds(wait);
}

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
  j["error_kind"] = s.ErrorKind;
  j["consecutive_errors"] = s.ConsecutiveErrors;
  j["next_retry_sec"] = s.NextRetrySec;
  j["total_printed"] = s.TotalPrinted;
  // Built as an array explicitly: a default JSON value would be written as null when there is no
  // activity.
  auto list = nlohmann::ordered_json::array();
  for (const auto& e : s.RecentActivity) list.push_back(toJSON(e));
  j["recent_activity"] = std::move(list);
  return j;
}

Poller::Poller(config::Store* store, StoreCalls calls, spooler::SpoolerFactory factory)
    : store_(store),
      calls_(std::move(calls)),
      spoolerFactory_(factory ? std::move(factory) : spooler::SpoolerFactory(spooler::FromConfig)) {
}

std::shared_ptr<Poller> Poller::newWithCalls(config::Store* store, StoreCalls calls,
                                             spooler::SpoolerFactory factory) {
  return std::make_shared<Poller>(store, std::move(calls), std::move(factory));
}

void Poller::Wake() {
  {
    std::lock_guard lk(wakeMu_);
    if (wakePending_) return;  // a wake is already pending
    wakePending_ = true;
  }
  // Notified after the lock is released, so the woken waiter need not block on wakeMu_ again.
  wakeCv_.notify_all();
}

// The flag, not the notification, carries the wake. A Wake that came before the wait makes this
// return at once, and several of them end only one wait. The stop token lets cancellation end the
// wait without a wake.
bool Poller::waitForWake(const core::Context& ctx, std::chrono::seconds d) {
  std::unique_lock lk(wakeMu_);
  std::stop_token st = ctx.token();
  bool woken = wakeCv_.wait_for(lk, st, d, [this] { return wakePending_; });
  // Taken under the same lock that Wake sets it under, so a wake arriving later fills the slot
  // afresh for the next wait.
  if (woken) wakePending_ = false;
  return woken;
}

// Works in three steps: the output name from the store, the fields under a shared lock, then the
// picture lookup on the copied list with the lock released. Only the middle step is one consistent
// moment of the poller.
StatusSnapshot Poller::Snapshot() const {
  StatusSnapshot s;
  // Named, not built: the snapshot is taken for every status request and tooltip.
  s.TargetOutput = spooler::outputName(store_->Get());
  std::shared_lock lk(mu_);
  s.State = state_;
  s.PrinterName = printerName_;
  if (lastHeartbeat_ != std::chrono::system_clock::time_point{})
    s.LastHeartbeatUTC = core::formatRFC3339UTC(lastHeartbeat_);
  s.LastError = lastError_;
  // Derived from the error text at each call, so clearing lastError_ clears the kind too.
  s.ErrorKind = pollErrorKind(lastError_);
  s.ConsecutiveErrors = consecutiveErrors_;
  s.NextRetrySec = nextRetrySec_;
  s.TotalPrinted = totalPrinted_;
  s.RecentActivity.assign(activity_.begin(), activity_.end());
  lk.unlock();
  // Only pictures still kept are offered.
  if (pictures_) {
    for (ActivityEntry& e : s.RecentActivity) {
      if (e.PreviewID.empty()) continue;
      e.PreviewPages = pictures_->store().Pages(e.PreviewID);
      // Clears the id in the copy only. Zero pages means the picture is gone, and toJSON then
      // leaves out both preview keys.
      if (e.PreviewPages == 0) e.PreviewID.clear();
    }
  }
  return s;
}

void Poller::recordHeartbeat(const std::string& printerName, int64_t intervalSec) {
  int64_t previousErrors;
  {
    std::unique_lock lk(mu_);
    previousErrors = consecutiveErrors_;
    state_ = "connected";
    printerName_ = printerName;
    lastHeartbeat_ = std::chrono::system_clock::now();
    lastError_.clear();
    consecutiveErrors_ = 0;
    nextRetrySec_ = intervalSec;
  }
  // Reported after the block because addActivity locks mu_ itself, and locking it twice in one
  // thread would deadlock. The count was read before its reset, so only the first success after
  // errors is announced.
  if (previousErrors > 0)
    addActivity(kLevelInfo, "", "", "Connection restored to store (" + printerName + ")");
}

// Counts the failure, publishes the matching wait and returns it, so the status and the caller
// agree on the delay.
std::chrono::seconds Poller::recordError(int64_t intervalSec, const core::Error& err) {
  const std::string message = core::cutText(err.message, kMessageLimit);
  int64_t n;
  std::chrono::seconds wait;
  {
    std::unique_lock lk(mu_);
    n = ++consecutiveErrors_;
    wait = ComputeBackoff(intervalSec, n);
    state_ = "reconnecting";
    lastError_ = message;
    nextRetrySec_ = wait.count();
  }
  core::log::print("[POLLER] error #" + std::to_string(n) + " (retry in " +
                   core::formatDuration(wait) + "): " + message);
  // Errors 1, 5, 10 and so on enter the activity list. A long outage would otherwise push the
  // other entries out of its limited space, while the log line above is written for each error.
  if (n == 1 || n % 5 == 0)
    addActivity(kLevelError, "", "",
                "Poll error #" + std::to_string(n) + " (retry in " + std::to_string(wait.count()) +
                    "s): " + message);
  return wait;
}

void Poller::addActivity(const std::string& level, const std::string& jobToken,
                         const std::string& orderNumber, const std::string& text,
                         const std::string& previewID) {
  // Cut before escaping, so no escape sequence is split; the stored message can therefore end up
  // longer than kMessageLimit.
  std::string message = core::cutText(text, kMessageLimit);
  core::log::print("[" + core::asciiUpper(level) + "] " + message);
  // Tokens, order numbers and error bodies come from the store: kept to one line each.
  ActivityEntry e{core::formatLocal(std::chrono::system_clock::now(), "%H:%M:%S"),
                  level,
                  core::escapeControl(jobToken),
                  core::escapeControl(orderNumber),
                  core::escapeControl(message),
                  previewID};
  // The entry is complete before the lock is taken, which keeps formatting outside it.
  std::unique_lock lk(mu_);
  activity_.push_front(std::move(e));
  // New entries go in at the front, so shrinking drops the oldest from the back.
  if (activity_.size() > kActivityLimit) activity_.resize(kActivityLimit);
}

void Poller::SetPictureMaker(std::shared_ptr<spooler::PictureMaker> maker) {
  pictures_ = std::move(maker);
}

// An empty id passes through to the activity entry, which then simply shows no picture.
std::string Poller::queueReceiptPicture(std::string bytes, const escpos::ReadOptions& options) {
  return pictures_ ? pictures_->QueueReceipt(std::move(bytes), options) : std::string();
}

std::string Poller::queueDocumentPicture(gdi::Document doc) {
  return pictures_ ? pictures_->QueueDocument(std::move(doc)) : std::string();
}

void Poller::countPrinted() {
  std::unique_lock lk(mu_);
  ++totalPrinted_;
}

bool Poller::wasAlreadyPrinted(const std::string& token) const {
  return seen_.contains(token);
}

// The memory is updated with or without a journal; without one, the token is known only while this
// process lives.
void Poller::markPrintedLocally(const std::string& token) {
  seen_.remember(token);
  if (journal_) journal_->printed(token);
}

void Poller::AttachJournal(const std::string& path) {
  PrintedJournal::Contents loaded;
  std::string problem;
  journal_ = PrintedJournal::Open(path, kDedupeCapacity, loaded, problem);
  // Tokens journaled as printed join the memory that wasAlreadyPrinted asks. Unfinished ones are
  // kept apart, so they do not count as printed.
  for (const auto& token : loaded.printed) seen_.remember(token);
  unfinished_ = std::move(loaded.unfinished);
  // Whatever was loaded has been taken over by now, so a problem is reported without discarding
  // it.
  if (!problem.empty())
    addActivity(kLevelWarn, "", "", "Printed-jobs journal " + path + ": " + problem);
}

}  // namespace poller
