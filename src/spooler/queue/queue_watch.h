// What the print system says about a queue and a job in it: a printer it marks off-line,
// paused or in error gets no job, and a job handed over is followed for a moment so that
// one the queue fails is not counted as printed. winspool (queue_watch_win.cpp) or CUPS
// (queue_watch_cups.cpp) answer; tests pass a fake.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace spooler {

struct QueueJobState {
  bool finished = false;  // printed, or gone from the queue the normal way
  std::string failure{};  // why the queue gave up on it ("print job aborted"); empty if not
};

class QueueWatch {
 public:
  virtual ~QueueWatch() = default;
  // "printer is off-line", "printer is paused", ...; empty when it can take jobs or when the
  // system does not say (an unknown name is left for opening the queue to report).
  virtual std::string printerProblem(const std::string& printer) = 0;
  // The job as the queue shows it now.
  virtual QueueJobState jobState(const std::string& printer, int jobId) = 0;
};

QueueWatch& systemQueueWatch();

struct FollowTimes {
  std::chrono::milliseconds bound{3000};  // still queued or printing then: printed
  std::chrono::milliseconds every{100};
};

// Follows job jobId until it finishes, fails, or the bound passes; an error only when the
// queue reports the job failed. jobId 0 (unknown) is not followed.
core::Result<void> followJob(QueueWatch& watch, const std::string& printer, int jobId,
                             FollowTimes times = {});

}  // namespace spooler
