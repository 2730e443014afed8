/*
 * Polls a job's state until the queue reports an end or the time is up.
 */
#include "spooler/queue/queue_watch.h"

#include <thread>

namespace spooler {

core::Result<void> followJob(QueueWatch& watch, const std::string& printer, int jobId,
                             FollowTimes times) {
  if (jobId <= 0) return {};
  const auto until = std::chrono::steady_clock::now() + times.bound;
  for (;;) {
    QueueJobState st = watch.jobState(printer, jobId);
    if (!st.failure.empty()) return core::fail(st.failure);
    // The clock is checked after the state, so even a zero bound asks the queue once.
    if (st.finished || std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(times.every);
  }
}

}  // namespace spooler
