#include "spooler/queue/printer_list_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/time_scale.h"

using namespace std::chrono_literals;

namespace spooler {
namespace {

struct CountingLister {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  PrinterLister lister() {
    return [c = calls]() -> core::Result<std::vector<std::string>> {
      const int n = ++*c;
      if (n == 2) return core::fail("cupsGetDests2 failed: service unavailable");
      return std::vector<std::string>{"Receipt " + std::to_string(n)};
    };
  }
};

TEST(PrinterListCache, AnswersFromTheLastListingAndRenewsItInTheBackground) {
  CountingLister l;
  // Fresh for longer on a busy machine, where the twenty calls below may take a while.
  PrinterListCache cache(l.lister(), testsupport::scaled(200ms));
  EXPECT_EQ(cache.Get().value(), std::vector<std::string>{"Receipt 1"});
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cache.Get().value()[0], "Receipt 1");
  EXPECT_EQ(*l.calls, 1);  // fresh enough: the spooler was asked once

  std::this_thread::sleep_for(testsupport::scaled(250ms));
  EXPECT_EQ(cache.Get().value()[0], "Receipt 1");  // stale answer at once, renewal started
  testsupport::eventually([&] { return !cache.Get(); });
  // The renewal failed: that failure is the answer now, as a direct listing would be.
  auto failed = cache.Get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cupsGetDests2 failed: service unavailable");
  EXPECT_EQ(*l.calls, 2);
}

TEST(PrinterListCache, RefreshListsAtOnce) {
  CountingLister l;
  PrinterListCache cache(l.lister(), 1h);
  EXPECT_EQ(cache.Get().value()[0], "Receipt 1");
  EXPECT_FALSE(cache.Refresh());  // the second listing fails in this script
  EXPECT_EQ(cache.Refresh().value()[0], "Receipt 3");
  EXPECT_EQ(cache.Get().value()[0], "Receipt 3");
  EXPECT_EQ(*l.calls, 3);
}

TEST(PrinterListCache, CallersArrivingTogetherShareTheFirstListing) {
  CountingLister l;
  PrinterListCache cache(l.lister(), 1h);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_TRUE(cache.Get()); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*l.calls, 1);
}

}  // namespace
}  // namespace spooler
