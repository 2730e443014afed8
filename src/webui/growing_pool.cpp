#include "webui/growing_pool.h"

namespace webui {

void GrowingPool::enqueue(std::function<void()> fn) {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      std::thread t([this] { work(); });
      const std::thread::id id = t.get_id();
      threads_.emplace(id, std::move(t));
    }
    retired.swap(retired_);
  }
  cv_.notify_one();
  for (std::thread& t : retired) t.join();
}

void GrowingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [id, t] : threads_) threads.push_back(std::move(t));
    threads_.clear();
    for (std::thread& t : retired_) threads.push_back(std::move(t));
    retired_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();
}

void GrowingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woken =
        cv_.wait_for(lock, retireAfter_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woken && !stopping_) {
      // Idle long enough. The thread that ended before this one is joined here (its stack
      // freed); this one is joined by the next to end, the next enqueue or the shutdown.
      std::vector<std::thread> earlier;
      earlier.swap(retired_);
      auto self = threads_.find(std::this_thread::get_id());
      if (self != threads_.end()) {
        retired_.push_back(std::move(self->second));
        threads_.erase(self);
      }
      lock.unlock();
      for (std::thread& t : earlier) t.join();  // touches nothing of the pool
      return;
    }
    if (jobs_.empty()) return;  // stopping, and every queued request was served
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace webui
