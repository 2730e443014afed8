/*
 * Checks the poller's back-off, status, activity list and log output without a real store or
 * printer. Most tests drive recordError, recordHeartbeat and addActivity directly, then read the
 * result through Snapshot, so no poll loop or waiting is involved. Since the activity list is
 * newest first, expected entries appear in the reverse of the order in which the calls were made.
 * Tests that look at the log redirect the process-wide output for their own duration and put it
 * back to stderr afterwards.
 */
#include "poller/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os.h"
#include "poller/error_kind.h"
#include "spooler/preview.h"
#include "tests/support/poller_fixture.h"

namespace poller {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each row lists the waits for errors 1, 2, 3 and so on with one base, so a row covers the
// uncapped first wait, the doubling and the cap together.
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
    // The index starts at 0 but errors count from 1, hence the added one.
    for (size_t i = 0; i < r.waits.size(); ++i)
      EXPECT_EQ(ComputeBackoff(r.base, static_cast<int64_t>(i) + 1), seconds(r.waits[i]))
          << "base " << r.base << " error " << i + 1;
  }
  // A count of zero is treated like the first error.
  EXPECT_EQ(ComputeBackoff(5, 0), seconds(5));
  // The loop leaves as soon as the cap is reached, here in its third round (5, 10, 20, then 30),
  // so a huge count costs no more than a small one.
  EXPECT_EQ(ComputeBackoff(5, 1000000), seconds(30));
  // Doubling this base would overflow a signed integer; the comparison with half the cap has to
  // come first.
  EXPECT_EQ(ComputeBackoff(INT64_MAX, 2), seconds(30));
}

// Compares the whole text, so a renamed, missing or reordered key fails, as does an empty activity
// list written as anything but []. Clients read these keys by name.
TEST_F(PollerFixture, StartsWithEmptyStatusWrittenWithExactKeys) {
  auto p = makePoller();
  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "starting");
  EXPECT_EQ(s.LastHeartbeatUTC, "");
  EXPECT_TRUE(s.RecentActivity.empty());

  std::string text = toJSON(s).dump();
  EXPECT_EQ(text,
            "{\"state\":\"starting\",\"printer_name\":\"\",\"target_output\":\"Preview Only (No "
            "Hardware)\",\"last_heartbeat_utc\":\"\",\"last_error\":\"\",\"error_kind\":\"\","
            "\"consecutive_errors\":0,"
            "\"next_retry_sec\":0,\"total_printed\":0,\"recent_activity\":[]}");
}

// The kind is worked out from the message text alone, so the rows vary one part at a time: the
// request, the status, the shape of the body and the code. A match needs a poll, status 401 and a
// JSON object with exactly that code as text.
TEST(PollErrorKind, OnlyTheStoresTokenRefusalIsTokenRefused) {
  struct Row {
    const char* message;
    const char* kind;
  };
  const Row rows[] = {
      {R"(poll HTTP 401: {"code":"kestrovia_unauthorized","message":"Invalid token"})",
       kErrorTokenRefused},
      {R"(poll HTTP 401: {"CODE":"kestrovia_unauthorized"})", kErrorTokenRefused},  // lenient keys
      // Other refusals need other fixes.
      {R"(poll HTTP 401: {"code":"rest_not_logged_in","message":"x"})", ""},
      {R"(poll HTTP 403: {"code":"kestrovia_unauthorized"})", ""},
      {"poll HTTP 401: <html>kestrovia_unauthorized</html>", ""},
      {R"(poll HTTP 401: {"code":7})", ""},
      {R"(poll HTTP 401: ["kestrovia_unauthorized"])", ""},
      {"poll HTTP 401: ", ""},
      {R"(ack HTTP 401: {"code":"kestrovia_unauthorized"})", ""},
      {"poll request failed: Couldn't connect to server", ""},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(pollErrorKind(r.message), r.kind) << r.message;
}

// The poller stores no kind of its own. It follows the last error, so the heartbeat that clears
// the error must make the kind empty as well.
TEST_F(PollerFixture, StatusCarriesTheErrorKindUntilTheNextSuccess) {
  auto p = makePoller();
  p->recordError(5, core::Error(R"(poll HTTP 401: {"code":"kestrovia_unauthorized"})"));
  EXPECT_EQ(p->Snapshot().ErrorKind, kErrorTokenRefused);
  EXPECT_EQ(toJSON(p->Snapshot())["error_kind"], kErrorTokenRefused);
  p->recordHeartbeat("Counter", 5);
  EXPECT_EQ(p->Snapshot().ErrorKind, "");
}

// Empty token and order number must vanish from the JSON rather than appear as empty strings; once
// set, they stand between level and message.
TEST_F(PollerFixture, ActivityEntryLeavesOutEmptyTokenAndOrder) {
  ActivityEntry e{"14:05:09", "info", "", "", "hello"};
  EXPECT_EQ(toJSON(e).dump(), R"({"time":"14:05:09","level":"info","message":"hello"})");
  e.JobToken = "t1";
  e.OrderNumber = "TEST";
  EXPECT_EQ(
      toJSON(e).dump(),
      R"({"time":"14:05:09","level":"info","job_token":"t1","order_number":"TEST","message":"hello"})");
}

TEST_F(PollerFixture, ActivityKeepsTheNewestFiftyNewestFirst) {
  auto p = makePoller();
  // One more than the limit of 50, so exactly "entry 1" falls out and "entry 2" becomes the
  // oldest.
  for (int i = 1; i <= 51; ++i) p->addActivity(kLevelWarn, "tok", "", "entry " + std::to_string(i));
  auto list = p->Snapshot().RecentActivity;
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().Message, "entry 51");
  EXPECT_EQ(list.back().Message, "entry 2");
  EXPECT_EQ(list.front().Level, "warn");
  EXPECT_EQ(list.front().JobToken, "tok");
  EXPECT_TRUE(
      std::regex_match(list.front().Time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
      << list.front().Time;
}

// Twelve errors show that reporting is thinned out but waiting is not: each call returns its wait,
// while only errors 1, 5 and 10 reach the activity list.
TEST_F(PollerFixture, ErrorsBackOffAndAreReportedOnFirstAndEveryFifth) {
  auto p = makePoller();
  std::vector<int64_t> waits;
  for (int i = 0; i < 12; ++i)
    waits.push_back(p->recordError(5, core::Error("poll HTTP 401: no")).count());
  EXPECT_THAT(waits, ElementsAre(5, 10, 20, 30, 30, 30, 30, 30, 30, 30, 30, 30));

  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "reconnecting");
  EXPECT_EQ(s.LastError, "poll HTTP 401: no");
  // Errors that made no activity entry still count.
  EXPECT_EQ(s.ConsecutiveErrors, 12);
  EXPECT_EQ(s.NextRetrySec, 30);
  std::vector<std::string> messages;
  for (const auto& e : s.RecentActivity) {
    EXPECT_EQ(e.Level, "error");
    messages.push_back(e.Message);
  }
  EXPECT_THAT(messages, ElementsAre("Poll error #10 (retry in 30s): poll HTTP 401: no",
                                    "Poll error #5 (retry in 30s): poll HTTP 401: no",
                                    "Poll error #1 (retry in 5s): poll HTTP 401: no"));
}

// Captures the process log for one test.
class LogCapture {
 public:
  LogCapture() : f_(std::tmpfile()) { core::log::setOutputs({f_}); }
  ~LogCapture() {
    // Logging goes back to stderr before the file is closed, so no later log line is written to a
    // closed stream.
    core::log::setOutputs({stderr});
    std::fclose(f_);
  }
  // Flushes first, since buffered text might not be in the file yet, then reads from the start.
  // Each call thus returns everything captured so far.
  std::vector<std::string> lines() {
    std::fflush(f_);
    std::rewind(f_);
    std::vector<std::string> out;
    char buf[1024];
    // A log line longer than the buffer would come back as several entries, so tests using this
    // keep their lines short.
    while (std::fgets(buf, sizeof buf, f_)) {
      std::string l(buf);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      // The prefix is 20 characters long, as in "2026/01/01 00:00:00 ": ten for the date, eight
      // for the time and two spaces.
      out.push_back(l.size() > 20 ? l.substr(20) : l);  // without the date and time
    }
    return out;
  }

 private:
  std::FILE* f_;
};

// With base 60 the first wait is 60 seconds and the second drops to the cap of 30. Both errors get
// a [POLLER] line, but only the first also gets an [ERROR] line, which comes from its activity
// entry. The same wait reads 1m0s in one and 60s in the other because they format it differently.
// The warning's token and order number stay out of the log line.
TEST_F(PollerFixture, EveryPollErrorIsLoggedWithItsWait) {
  auto p = makePoller();
  LogCapture log;
  p->recordError(60, core::Error("poll request failed: refused"));
  p->recordError(60, core::Error("poll request failed: refused"));
  p->addActivity(kLevelWarn, "t", "9", "careful");
  EXPECT_THAT(log.lines(),
              ElementsAre("[POLLER] error #1 (retry in 1m0s): poll request failed: refused",
                          "[ERROR] Poll error #1 (retry in 60s): poll request failed: refused",
                          "[POLLER] error #2 (retry in 30s): poll request failed: refused",
                          "[WARN] careful"));
}

// A hostile store puts line breaks and NUL bytes into what the agent reports: each event
// stays one log line and one activity line.
TEST_F(PollerFixture, StoreTextsCannotForgeLogLinesOrActivity) {
  configure();
  auto p = makePoller();
  LogCapture log;
  // The line break is followed by text that looks like a complete log entry, which would pass for
  // a real one if the break survived.
  static const char order[] = "1001\n2026/01/01 00:00:00 [INFO] Printed\0x";
  // The length is given explicitly because the text holds a NUL, where a plain C string would end;
  // the subtracted one is the terminator.
  AgentJob j = job("tok\r\nen", std::string(order, sizeof order - 1));
  j.EscPosBase64 = "SGVsbG8=";
  auto rec = std::make_shared<RecordingSpooler>();
  p->processJob(core::Context::background(), spooler::SpoolerPtr(rec), store->Get(), j);
  p->recordError(5, core::Error("poll HTTP 500: <html>\n\x01</html>"));

  const std::vector<std::string> lines = log.lines();
  // One line comes from the job and two from the first poll error: its [POLLER] line and its
  // activity entry.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("1001\\n2026/01/01 00:00:00 [INFO] Printed\\x00x"));
  EXPECT_THAT(lines[1], HasSubstr("<html>\\n\\x01</html>"));
  const StatusSnapshot s = p->Snapshot();
  ASSERT_EQ(s.RecentActivity.size(), 2u);
  // Index 1 is the job, as the later poll error sits in front of it.
  EXPECT_EQ(s.RecentActivity[1].JobToken, "tok\\r\\nen");
  EXPECT_EQ(s.RecentActivity[1].OrderNumber, "1001\\n2026/01/01 00:00:00 [INFO] Printed\\x00x");
  EXPECT_EQ(s.RecentActivity[1].Message.find('\n'), std::string::npos);
  EXPECT_EQ(s.RecentActivity[0].Message,
            "Poll error #1 (retry in 5s): poll HTTP 500: <html>\\n\\x01</html>");
}

TEST_F(PollerFixture, FirstSuccessAfterErrorsRestoresOnce) {
  auto p = makePoller();
  p->recordHeartbeat("Front desk", 7);  // no errors before: nothing to restore
  EXPECT_TRUE(p->Snapshot().RecentActivity.empty());

  p->recordError(7, core::Error("poll request failed: refused"));
  p->recordError(7, core::Error("poll request failed: refused"));
  p->recordHeartbeat("Front desk", 7);
  // The counter is already zero here, so this second success adds no entry.
  p->recordHeartbeat("Front desk", 7);

  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "connected");
  EXPECT_EQ(s.PrinterName, "Front desk");
  EXPECT_EQ(s.LastError, "");
  EXPECT_EQ(s.ConsecutiveErrors, 0);
  // The second error had raised this to 14; success puts it back to the plain interval.
  EXPECT_EQ(s.NextRetrySec, 7);
  EXPECT_TRUE(std::regex_match(
      s.LastHeartbeatUTC, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
      << s.LastHeartbeatUTC;
  // Error 1 and the restored connection; error 2 was only logged.
  ASSERT_EQ(s.RecentActivity.size(), 2u);
  EXPECT_EQ(s.RecentActivity[0].Message, "Connection restored to store (Front desk)");
  EXPECT_EQ(s.RecentActivity[0].Level, "info");
  EXPECT_EQ(s.RecentActivity[1].Message,
            "Poll error #1 (retry in 7s): poll request failed: refused");
}

// The same poller is asked before and after the update: the name is read from the store at each
// Snapshot, so a changed setting shows without a restart. The store calls can stay empty because
// Snapshot makes no request.
TEST_F(PollerFixture, TargetOutputFollowsTheCurrentConfiguration) {
  auto p = Poller::newWithCalls(store.get(), StoreCalls{}, nullptr);  // the real output selection
  EXPECT_EQ(p->Snapshot().TargetOutput, "Preview Only (No Hardware)");

  config::Config c = store->Get();
  c.OutputMode = config::kModeRaw;
  c.WindowsPrinterName = "";
  ASSERT_TRUE(store->Update(c));
  EXPECT_EQ(p->Snapshot().TargetOutput, "windows_raw");  // no output can be built: the mode text
}

}  // namespace
}  // namespace poller
