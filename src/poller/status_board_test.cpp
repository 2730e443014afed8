/*
 * Drives the board through its public calls and checks what its readers get: the snapshot, its
 * JSON, the activity list, the two versions and the log lines. Each test that needs a board makes
 * its own, so counts and lists start empty. Within a test the calls build on one another, and
 * their order is part of what is checked. The summary wait is tried both with a stop already
 * requested, which makes it a plain read, and with real threads.
 */
#include "poller/status_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "poller/error_kind.h"
#include "tests/support/log_capture.h"

namespace poller {
namespace {

using ::testing::ElementsAre;

TEST(StatusBoard, StatusCarriesTheErrorKindUntilTheNextSuccess) {
  StatusBoard b;
  // The kind is not stored by the board: snapshot derives it from LastError, so the heartbeat that
  // clears the message clears the kind as well.
  b.recordError(5, core::Error(R"(poll HTTP 401: {"code":"kestrovia_unauthorized"})"));
  EXPECT_EQ(b.snapshot().ErrorKind, kErrorTokenRefused);
  EXPECT_EQ(toJSON(b.snapshot())["error_kind"], kErrorTokenRefused);
  b.recordHeartbeat("Counter", 5);
  EXPECT_EQ(b.snapshot().ErrorKind, "");
}

// A store past its first-byte bound is shown as slow while it stays so; turning slow is
// reported once, not at every poll.
TEST(StatusBoard, SlowAnswersAreShownAndReportedWhenTheyStart) {
  StatusBoard b;
  struct Step {
    int64_t slowSec;
    int64_t shown;
    size_t entries;
  };
  // Each step is the reported seconds, the seconds shown and the entries listed so far. 20 adds
  // the first entry, 25 adds none because the store was already slow, 0 ends the slow spell in
  // silence, and 18 starts a new one with a second entry.
  const Step steps[] = {{0, 0, 0}, {20, 20, 1}, {25, 25, 1}, {0, 0, 1}, {18, 18, 2}};
  for (const auto& st : steps) {
    // No error came before, so the heartbeats add no entry of their own and the list holds only
    // the slow-answer warnings.
    b.recordHeartbeat("Counter", 5);
    b.recordAnswerTime(st.slowSec);
    StatusSnapshot s = b.snapshot();
    EXPECT_EQ(s.SlowAnswerSec, st.shown) << st.slowSec;
    EXPECT_EQ(toJSON(s)["slow_answer_sec"], st.shown) << st.slowSec;
    EXPECT_EQ(s.RecentActivity.size(), st.entries) << st.slowSec;
  }
  const auto activity = b.snapshot().RecentActivity;
  ASSERT_EQ(activity.size(), 2u);
  // The list is newest first: index 1 is the warning from the 20 s step and index 0 the one from
  // the 18 s step.
  EXPECT_EQ(activity[1].Level, kLevelWarn);
  EXPECT_EQ(activity[1].Message,
            "The store answers slowly (20 s); the agent waits up to 60 s for its answers");
  EXPECT_EQ(activity[0].Message,
            "The store answers slowly (18 s); the agent waits up to 60 s for its answers");
}

// The web UI keeps its status answer until the version grows: every change must raise it.
TEST(StatusBoard, EveryChangeRaisesTheVersion) {
  StatusBoard b;
  // The changes run in this order on one board, and some need those before them: "restored" needs
  // the errors, and "slower answers" needs the 20 s already set. The second error adds no activity
  // entry but still shows, as the error count goes from 1 to 2 and the wait from 5 to 10 s.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"heartbeat", [&] { b.recordHeartbeat("Counter", 5); }},
      {"error", [&] { (void)b.recordError(5, core::Error("poll HTTP 503")); }},
      {"second error (not listed)", [&] { (void)b.recordError(5, core::Error("poll HTTP 503")); }},
      {"restored", [&] { b.recordHeartbeat("Counter", 5); }},
      {"unconfigured", [&] { b.recordUnconfigured("no store address", std::chrono::seconds(5)); }},
      {"printed", [&] { b.countPrinted(); }},
      {"activity", [&] { b.addActivity(kLevelInfo, "tok", "1001", "Printed"); }},
      {"slow answers", [&] { b.recordAnswerTime(20); }},
      {"slower answers", [&] { b.recordAnswerTime(25); }},
  };
  for (const auto& c : changes) {
    const uint64_t before = b.version();
    // Comparing the whole JSON before and after shows that each step really alters the answer, so
    // a raised version is not checked against a step that did nothing.
    const std::string shown = toJSON(b.snapshot()).dump();
    c.change();
    EXPECT_GT(b.version(), before) << c.what;
    EXPECT_NE(toJSON(b.snapshot()).dump(), shown) << c.what << " changed nothing to show";
  }
}

// The tray sleeps until its summary (state, printer, printed count) changes: idle polls and
// activity do not wake it, each change of the three does, and a stop ends the wait.
TEST(StatusBoard, SummaryWaitWakesForItsThreeValuesOnly) {
  StatusBoard b;
  std::stop_source stopped;
  stopped.request_stop();
  // With the stop requested the wait returns at once: the version as it is.
  const auto now = [&] { return b.waitSummaryChange(~uint64_t{0}, stopped.get_token()); };
  // counts says whether the summary version must move. An error counts once, when the state goes
  // from connected to reconnecting; the second finds the state unchanged. The same holds for
  // staying unconfigured, while each printed job counts.
  const struct {
    const char* what;
    std::function<void()> change;
    bool counts;
  } changes[] = {
      {"first heartbeat", [&] { b.recordHeartbeat("Counter", 5); }, true},
      {"idle heartbeat", [&] { b.recordHeartbeat("Counter", 5); }, false},
      {"activity", [&] { b.addActivity(kLevelInfo, "", "", "hello"); }, false},
      {"another printer", [&] { b.recordHeartbeat("Kitchen", 5); }, true},
      {"printed", [&] { b.countPrinted(); }, true},
      {"error", [&] { (void)b.recordError(5, core::Error("poll HTTP 503")); }, true},
      {"second error", [&] { (void)b.recordError(5, core::Error("poll HTTP 503")); }, false},
      {"unconfigured", [&] { b.recordUnconfigured("", std::chrono::seconds(5)); }, true},
      {"still unconfigured", [&] { b.recordUnconfigured("", std::chrono::seconds(5)); }, false},
  };
  for (const auto& c : changes) {
    const uint64_t before = now();
    c.change();
    EXPECT_EQ(now() != before, c.counts) << c.what;
  }

  // A waiting task is woken by a change.
  const uint64_t seen = now();
  // A fresh stop source is needed here: with the one already stopped, the waiter would return
  // without any change and prove nothing.
  std::stop_source running;
  std::promise<uint64_t> woke;
  std::thread waiter([&] { woke.set_value(b.waitSummaryChange(seen, running.get_token())); });
  // It does not matter whether the waiter is asleep yet. If the count rises first, the wait finds
  // the version different from seen and returns without sleeping.
  b.countPrinted();
  auto got = woke.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(got.get(), seen);
  waiter.join();
  // And a stop ends a wait that no change would.
  std::thread stopping([&] { (void)b.waitSummaryChange(now(), running.get_token()); });
  // The stop may also come before the thread waits; a wait given a token already stopped returns
  // too, so the join does not depend on timing.
  running.request_stop();
  stopping.join();
}

TEST(StatusBoard, ActivityEntryLeavesOutEmptyTokenAndOrder) {
  ActivityEntry e{"14:05:09", "info", "", "", "hello"};
  // Compares the dumped text, which pins the key order as well as the missing keys. The preview
  // keys are absent too, since PreviewID is left empty.
  EXPECT_EQ(toJSON(e).dump(), R"({"time":"14:05:09","level":"info","message":"hello"})");
  e.JobToken = "t1";
  e.OrderNumber = "TEST";
  EXPECT_EQ(
      toJSON(e).dump(),
      R"({"time":"14:05:09","level":"info","job_token":"t1","order_number":"TEST","message":"hello"})");
}

TEST(StatusBoard, ActivityKeepsTheNewestFiftyNewestFirst) {
  StatusBoard b;
  // One entry more than kActivityLimit, so exactly the first falls out and "entry 2" becomes the
  // oldest.
  for (int i = 1; i <= 51; ++i) b.addActivity(kLevelWarn, "tok", "", "entry " + std::to_string(i));
  auto list = b.snapshot().RecentActivity;
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().Message, "entry 51");
  EXPECT_EQ(list.back().Message, "entry 2");
  EXPECT_EQ(list.front().Level, "warn");
  EXPECT_EQ(list.front().JobToken, "tok");
  EXPECT_TRUE(
      std::regex_match(list.front().Time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
      << list.front().Time;
}

TEST(StatusBoard, ErrorsBackOffAndAreReportedOnFirstAndEveryFifth) {
  StatusBoard b;
  std::vector<int64_t> waits;
  for (int i = 0; i < 12; ++i)
    waits.push_back(b.recordError(5, core::Error("poll HTTP 401: no")).count());
  // The wait starts at the interval and doubles from 5 to 10 to 20; the next step would be 40 but
  // is held at 30.
  EXPECT_THAT(waits, ElementsAre(5, 10, 20, 30, 30, 30, 30, 30, 30, 30, 30, 30));

  StatusSnapshot s = b.snapshot();
  EXPECT_EQ(s.State, "reconnecting");
  EXPECT_EQ(s.LastError, "poll HTTP 401: no");
  EXPECT_EQ(s.ConsecutiveErrors, 12);
  EXPECT_EQ(s.NextRetrySec, 30);
  std::vector<std::string> messages;
  for (const auto& e : s.RecentActivity) {
    EXPECT_EQ(e.Level, "error");
    messages.push_back(e.Message);
  }
  // Of the twelve errors only numbers 1, 5 and 10 are listed, newest first, each with the wait
  // that applied at that moment.
  EXPECT_THAT(messages, ElementsAre("Poll error #10 (retry in 30s): poll HTTP 401: no",
                                    "Poll error #5 (retry in 30s): poll HTTP 401: no",
                                    "Poll error #1 (retry in 5s): poll HTTP 401: no"));
}

TEST(StatusBoard, EveryPollErrorIsLoggedWithItsWait) {
  StatusBoard b;
  testsupport::LogCapture log;
  b.recordError(60, core::Error("poll request failed: refused"));
  b.recordError(60, core::Error("poll request failed: refused"));
  b.addActivity(kLevelWarn, "t", "9", "careful");
  // The first error gives two lines, its own and that of its activity entry; the second is not
  // listed and gives one. With an interval of 60 the first wait is the full 60 s, and the 30 s
  // limit shows from the second error on.
  EXPECT_THAT(log.lines(),
              ElementsAre("[POLLER] error #1 (retry in 1m0s): poll request failed: refused",
                          "[ERROR] Poll error #1 (retry in 60s): poll request failed: refused",
                          "[POLLER] error #2 (retry in 30s): poll request failed: refused",
                          "[WARN] careful"));
}

TEST(StatusBoard, FirstSuccessAfterErrorsRestoresOnce) {
  StatusBoard b;
  b.recordHeartbeat("Front desk", 7);  // no errors before: nothing to restore
  EXPECT_TRUE(b.snapshot().RecentActivity.empty());

  b.recordError(7, core::Error("poll request failed: refused"));
  b.recordError(7, core::Error("poll request failed: refused"));
  b.recordHeartbeat("Front desk", 7);
  // The heartbeat before this one has already set the error count back to 0, so this one must not
  // report the connection again.
  b.recordHeartbeat("Front desk", 7);

  StatusSnapshot s = b.snapshot();
  EXPECT_EQ(s.State, "connected");
  EXPECT_EQ(s.PrinterName, "Front desk");
  EXPECT_EQ(s.LastError, "");
  EXPECT_EQ(s.ConsecutiveErrors, 0);
  EXPECT_EQ(s.NextRetrySec, 7);
  EXPECT_TRUE(std::regex_match(
      s.LastHeartbeatUTC, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
      << s.LastHeartbeatUTC;
  // Two entries for two errors and a recovery: error #2 is not listed, which leaves error #1 and
  // the restored connection.
  ASSERT_EQ(s.RecentActivity.size(), 2u);
  EXPECT_EQ(s.RecentActivity[0].Message, "Connection restored to store (Front desk)");
  EXPECT_EQ(s.RecentActivity[0].Level, "info");
  EXPECT_EQ(s.RecentActivity[1].Message,
            "Poll error #1 (retry in 7s): poll request failed: refused");
}

}  // namespace
}  // namespace poller
