/*
 * Pins the exact texts: the duration cases cover zero, sub-second units, a negative value and
 * whole minutes.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace core {
namespace {

TEST(TimeFormat, DurationLikeGo) {
  struct Case {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {0s, "0s"},       {10s, "10s"},     {60s, "1m0s"},     {90s, "1m30s"},
      {1500ms, "1.5s"}, {350ms, "350ms"}, {3661s, "1h1m1s"}, {2us, "2\xC2\xB5s"},
      {5ns, "5ns"},     {-2s, "-2s"},     {120s, "2m0s"},    {1001ms, "1.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

TEST(TimeFormat, RFC3339IsUtc) {
  // The instant is given in epoch seconds, so the expected text does not depend on the machine's
  // time zone.
  system_clock::time_point t{seconds(1741356309)};  // 2025-03-07T14:05:09Z
  EXPECT_EQ(formatRFC3339UTC(t), "2025-03-07T14:05:09Z");
}

}  // namespace
}  // namespace core
