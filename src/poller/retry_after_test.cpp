/*
 * Checks the wait a busy store asks for at three levels: the header value turned into seconds
 * against a fixed clock, the note written into an error message and read back, and a whole poll
 * whose error carries that note. The wait travels only as text inside the message, so the exact
 * wording is pinned along with the round trip.
 */
#include "poller/retry_after.h"

#include <gtest/gtest.h>

#include "poller/poller.h"
#include "poller/protocol.h"
#include "tests/support/poller_fixture.h"

namespace poller {
namespace {

using std::chrono::seconds;

TEST(RetryAfter, SecondsOrADateUpToTenMinutes) {
  // 1994-11-06 08:49:37 UTC.
  const auto now = std::chrono::system_clock::time_point(seconds(784111777));
  // With now fixed, a date's wait is a plain difference: 08:50:07 is 30 s after 08:49:37, while
  // 09:49:37 is 3600 s after it and is capped at 600.
  struct Case {
    const char* value;
    std::optional<seconds> want;
  } cases[] = {
      {"30", seconds(30)},
      {" 0 ", seconds(0)},
      {"600", seconds(600)},
      {"601", seconds(600)},
      {"86400", seconds(600)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},
      {"Sun, 06 Nov 1994 09:49:37 GMT", seconds(600)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", seconds(0)},  // already past
      {"Mon, 07 Nov 1994 00:00:00 GMT", seconds(600)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"30s", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 PST", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:50:07 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parseRetryAfter(c.value, now), c.want);
  }
}

TEST(RetryAfter, TheNoteSurvivesTheErrorMessage) {
  const std::string message = "poll HTTP 503" + storeWaitNote(seconds(45)) + ": busy";
  EXPECT_EQ(message, "poll HTTP 503 (the store asks to wait 45 s): busy");
  EXPECT_EQ(storeWaitOf(message), seconds(45));
  EXPECT_EQ(storeWaitOf("poll HTTP 503: busy"), std::nullopt);
  // A note whose number cannot be read counts as no note, so recordError falls back to the
  // back-off.
  EXPECT_EQ(storeWaitOf("poll HTTP 503 (the store asks to wait lots s): busy"), std::nullopt);
}

// The poll loop waits what the store asked, not the back-off, and the page shows it; the
// next failure without a wait backs off as before.
TEST_F(PollerFixture, BusyStoreIsWaitedOutAsItAsks) {
  configure(2);
  auto p = makePoller();
  fake.answer(core::fail("poll HTTP 429" + storeWaitNote(seconds(30)) + ": slow down"));
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(30));
  auto s = p->Snapshot();
  EXPECT_EQ(s.NextRetrySec, 30);
  EXPECT_EQ(s.LastError, "poll HTTP 429 (the store asks to wait 30 s): slow down");
  fake.answer(core::fail("poll HTTP 503: down"));
  EXPECT_LT(p->PollOnce(core::Context::background()), seconds(30));
}

}  // namespace
}  // namespace poller
