#include "webui/fresh_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace webui {
namespace {

using namespace std::chrono_literals;

// Many callers at once, the first fetch held until every caller has asked: each one must get a
// fetch that began after it asked (it would miss its own connection otherwise), and together
// they must cost a few fetches, not one each.
TEST(FreshFetch, CallersTogetherShareFetchesThatBeganAfterThem) {
  constexpr int kCallers = 64;
  std::atomic<int> asked{0};  // callers that are about to call get()
  std::atomic<int> fetches{0};
  std::mutex mu;
  std::condition_variable allAsked;
  FreshFetch<int> table([&] {
    // What the table "contains": every caller that had asked when this fetch began.
    const int seen = asked.load();
    if (fetches++ == 0) {
      std::unique_lock lock(mu);
      allAsked.wait(lock, [&] { return asked.load() == kCallers; });
    }
    std::this_thread::sleep_for(10ms);  // a fetch takes a while, as the real one does
    return seen;
  });
  std::vector<int> got(kCallers);
  std::vector<int> mine(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      {
        std::lock_guard lock(mu);
        mine[i] = ++asked;
      }
      allAsked.notify_all();
      got[i] = *table.get();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kCallers; ++i)
    EXPECT_GE(got[i], mine[i]) << "caller " << i << " got a fetch that began before it asked";
  // One fetch per caller would be 64; arrivals spread over many fetches would have to be
  // hundreds of milliseconds apart to come near the bound.
  EXPECT_LE(fetches.load(), kCallers / 4);
  EXPECT_GE(fetches.load(), 2);  // the first one began before most callers asked

  // Alone, a caller always gets a fetch of its own: nothing stale is handed out.
  const int before = fetches.load();
  table.get();
  table.get();
  EXPECT_EQ(fetches.load(), before + 2);
}

// A fetch that fails reaches its own caller; the next caller fetches again instead of waiting
// for ever on the one that failed.
TEST(FreshFetch, AFailedFetchIsNotLeftRunning) {
  int calls = 0;
  FreshFetch<int> table([&] {
    if (++calls == 1) throw std::runtime_error("table unavailable");
    return calls;
  });
  EXPECT_THROW(table.get(), std::runtime_error);
  EXPECT_EQ(*table.get(), 2);
}

}  // namespace
}  // namespace webui
