// The poller's status and recent-activity list, behind one lock: the loop writes them while
// the web UI and the tray read them from other tasks, so they live apart from the loop's own
// state and are only ever handed out as a copy.
//
// Every activity entry is also one log line; every poll error is logged with its wait, but
// only the first of a run and every fifth after it reach the activity list, so a store that
// is down for hours does not push everything else out. Store texts (tokens, order numbers,
// error bodies) are cut and kept to one line before they are stored or logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace poller {

inline constexpr const char* kLevelInfo = "info";
inline constexpr const char* kLevelWarn = "warn";
inline constexpr const char* kLevelError = "error";

// Length of the recent-activity list; older entries fall out.
inline constexpr size_t kActivityLimit = 50;
// Longest error text kept in the status, an activity entry or a log line.
inline constexpr size_t kMessageLimit = 1024;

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
  // The store's own answer behind LastError when that names a web page by its title (at
  // most 1 KiB), for Details; empty otherwise.
  std::string LastErrorDetail;
  std::string ErrorKind;  // pollErrorKind of LastError (poller/error_kind.h)
  int64_t ConsecutiveErrors = 0;
  int64_t NextRetrySec = 0;
  int64_t TotalPrinted = 0;
  // Seconds the last poll's answer took when the store is slow (past its first-byte bound);
  // 0 when it answers in good time.
  int64_t SlowAnswerSec = 0;
  std::vector<ActivityEntry> RecentActivity;  // newest first
};

// JSON as the local API sends it: keys time, level, job_token?, order_number?, message,
// preview_id?, preview_pages?.
nlohmann::ordered_json toJSON(const ActivityEntry& e);
// Keys state, printer_name, target_output, last_heartbeat_utc, last_error, last_error_detail,
// error_kind,
// consecutive_errors, next_retry_sec, total_printed, slow_answer_sec, recent_activity (always
// an array).
nlohmann::ordered_json toJSON(const StatusSnapshot& s);

// Any task may call any method at any time; none blocks on more than the board's own lock,
// and none calls out while holding it.
class StatusBoard {
 public:
  // A poll was answered: connected to printerName, polling every intervalSec. The first
  // success after errors is reported once.
  void recordHeartbeat(const std::string& printerName, int64_t intervalSec);
  // A poll failed; the wait before the next one (ComputeBackoff over the errors in a row).
  std::chrono::seconds recordError(int64_t intervalSec, const core::Error& err);
  // Nothing can be polled yet (lastError says why, or is empty); the next check is in retry.
  // Earlier errors are forgotten: coming back from here is not a restored connection.
  void recordUnconfigured(const std::string& lastError, std::chrono::seconds retry);
  void countPrinted();
  // How long the last answered poll took when the store is slow (0: in good time). Turning
  // slow is reported once.
  void recordAnswerTime(int64_t slowSec);
  void addActivity(const std::string& level, const std::string& jobToken,
                   const std::string& orderNumber, const std::string& message,
                   const std::string& previewID = "");
  // Everything but TargetOutput, which the board does not know; PreviewID as recorded.
  StatusSnapshot snapshot() const;
  // Grows with every change; a snapshot taken after reading it is at least that new.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // The tray's summary (state, printer name, printed count) by its own version: blocks until
  // that differs from seen, or until stop is requested; the version now. A heartbeat that
  // changes none of the three does not count, so the tray sleeps through idle polls.
  uint64_t waitSummaryChange(uint64_t seen, std::stop_token stop) const;

 private:
  // Under mu_, after each change; summary: the state, printer name or printed count changed.
  void changed(bool summary = false);

  mutable std::shared_mutex mu_;
  std::string state_ = "starting";
  std::string printerName_;
  std::chrono::system_clock::time_point lastHeartbeat_{};  // epoch: never
  std::string lastError_;
  std::string lastErrorDetail_;
  int64_t consecutiveErrors_ = 0;
  int64_t nextRetrySec_ = 0;
  int64_t totalPrinted_ = 0;
  int64_t slowAnswerSec_ = 0;
  std::deque<ActivityEntry> activity_;  // newest first, at most kActivityLimit entries
  std::atomic<uint64_t> version_{0};    // raised under mu_, after each change
  uint64_t summary_ = 0;                // under mu_
  mutable std::condition_variable_any summaryCv_;
};

}  // namespace poller
