// The memory of printed jobs: a job whose acknowledgement was lost is acknowledged again,
// not printed again, when the store hands it out once more. Lives only in the process.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace poller {

inline constexpr size_t kDedupeCapacity = 500;

class DedupeMemory {
 public:
  explicit DedupeMemory(size_t capacity = kDedupeCapacity) : capacity_(capacity) {}

  // False for an empty token, which is never remembered.
  bool contains(const std::string& token) const;
  // Remembers token (nothing for an empty or known one); beyond capacity the oldest
  // remembered token is forgotten. Look-ups never refresh a token.
  void remember(const std::string& token);
  size_t size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<std::string> order_;  // oldest first
  std::unordered_set<std::string> seen_;
};

}  // namespace poller
