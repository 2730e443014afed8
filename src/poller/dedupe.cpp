/*
 * Remembers a bounded number of tokens: under one mutex, a set answers look-ups and a queue
 * decides which token goes first.
 */
#include "poller/dedupe.h"

namespace poller {

bool DedupeMemory::contains(const std::string& token) const {
  if (token.empty()) return false;
  std::lock_guard lk(mu_);
  return seen_.contains(token);
}

void DedupeMemory::remember(const std::string& token) {
  if (token.empty()) return;
  std::lock_guard lk(mu_);
  // Queueing a repeat twice would break the match between set and queue.
  if (!seen_.insert(token).second) return;
  order_.push_back(token);
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
}

size_t DedupeMemory::size() const {
  std::lock_guard lk(mu_);
  return order_.size();
}

}  // namespace poller
