// One fetch of a costly table shared by every caller waiting for it. A caller gets a result
// whose fetch began after the call did, so it sees everything that existed when it asked (a
// connection accepted before the lookup is in the table), yet callers arriving together pay
// for one or two fetches, not one each. Windows builds its whole TCP table per lookup, and
// under Wine those builds take tens of milliseconds plus several per open connection, one at
// a time: a burst of connections otherwise waits for as many builds as it has connections.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace webui {

template <typename T>
class FreshFetch {
 public:
  explicit FreshFetch(std::function<T()> fetch) : fetch_(std::move(fetch)) {}

  std::shared_ptr<const T> get() {
    std::unique_lock lock(mu_);
    // A fetch already running began before this call: wait for it and take the next one.
    const uint64_t wanted = started_ + 1;
    while (finished_ < wanted) {
      if (running_) {
        cv_.wait(lock);
        continue;
      }
      running_ = true;
      const uint64_t mine = ++started_;
      lock.unlock();
      std::shared_ptr<const T> value;
      try {
        value = std::make_shared<const T>(fetch_());
      } catch (...) {
        lock.lock();
        running_ = false;
        cv_.notify_all();
        throw;
      }
      lock.lock();
      last_ = std::move(value);
      finished_ = mine;
      running_ = false;
      cv_.notify_all();
    }
    return last_;
  }

 private:
  const std::function<T()> fetch_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t started_ = 0;   // fetches begun
  uint64_t finished_ = 0;  // the number of the fetch last_ holds
  bool running_ = false;
  std::shared_ptr<const T> last_;
};

}  // namespace webui
