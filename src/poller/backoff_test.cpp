#include "poller/backoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace poller {
namespace {

using std::chrono::seconds;

TEST(ComputeBackoff, DoublesFromTheIntervalUpToThirtySeconds) {
  struct Row {
    int64_t base;
    std::vector<int64_t> waits;  // after errors 1, 2, 3, ...
  };
  const Row rows[] = {
      {2, {2, 4, 8, 16, 30, 30}},
      {5, {5, 10, 20, 30, 30}},
      {20, {20, 30, 30}},
      {45, {45, 30, 30}},
      {60, {60, 30, 30}},
      {1, {5, 10, 20, 30}},  // below 2: the default interval
      {0, {5, 10}},
      {-7, {5, 10}},
      {15, {15, 30, 30}},  // one doubling reaches the cap exactly
  };
  for (const Row& r : rows) {
    for (size_t i = 0; i < r.waits.size(); ++i)
      EXPECT_EQ(ComputeBackoff(r.base, static_cast<int64_t>(i) + 1), seconds(r.waits[i]))
          << "base " << r.base << " error " << i + 1;
  }
  EXPECT_EQ(ComputeBackoff(5, 0), seconds(5));
  EXPECT_EQ(ComputeBackoff(5, 1000000), seconds(30));
  EXPECT_EQ(ComputeBackoff(INT64_MAX, 2), seconds(30));
}

}  // namespace
}  // namespace poller
