// The wait after failed polls; see backoff.h.
#include "poller/backoff.h"

namespace poller {

namespace {
constexpr int64_t kBackoffCap = 30;
}

std::chrono::seconds ComputeBackoff(int64_t baseSec, int64_t n) {
  if (baseSec < 2) baseSec = 5;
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

}  // namespace poller
