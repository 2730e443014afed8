// The web server's request threads. A thread per busy request, reused when idle, up to a
// limit: a few long requests (a 6-second LAN scan, a test print) must not hold the status and
// quit requests behind them. A thread idle for retireAfter ends, so a burst of connections
// does not keep its threads and their memory all day. Its own file because it knows nothing of
// HTTP.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace webui {

class GrowingPool {
 public:
  GrowingPool(size_t maxThreads, std::chrono::steady_clock::duration retireAfter)
      : maxThreads_(maxThreads), retireAfter_(retireAfter) {}
  ~GrowingPool() { shutdown(); }
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  void enqueue(std::function<void()> fn);
  // Runs what is queued, then joins every thread.
  void shutdown();

 private:
  void work();

  const size_t maxThreads_;
  const std::chrono::steady_clock::duration retireAfter_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;  // ended (or ending) threads not joined yet
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace webui
