/*
 * Checks the text the poller shows to the outside: the status snapshot and its JSON, the kind
 * given to a poll error, and the escaping of text that came from the store. The fixture tests read
 * results through Snapshot, which joins the board's state with an output name worked out from the
 * current configuration. The escaping test delivers a job, then makes the next poll fail, and
 * checks both the captured log and the activity list.
 */
#include "poller/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "poller/error_kind.h"
#include "tests/support/log_capture.h"
#include "tests/support/poller_fixture.h"

namespace poller {
namespace {

using ::testing::HasSubstr;

TEST_F(PollerFixture, StartsWithEmptyStatusWrittenWithExactKeys) {
  auto p = makePoller();
  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "starting");
  EXPECT_EQ(s.LastHeartbeatUTC, "");
  EXPECT_TRUE(s.RecentActivity.empty());

  // Compared as dumped text, so the order of the keys counts, and empty or zero fields must still
  // be written.
  std::string text = toJSON(s).dump();
  EXPECT_EQ(
      text,
      "{\"state\":\"starting\",\"printer_name\":\"\",\"target_output\":\"Preview Only (No "
      "Hardware)\",\"last_heartbeat_utc\":\"\",\"last_error\":\"\",\"last_error_detail\":\"\","
      "\"error_kind\":\"\","
      "\"consecutive_errors\":0,"
      "\"next_retry_sec\":0,\"total_printed\":0,\"slow_answer_sec\":0,\"recent_activity\":[]}");
}

TEST(PollErrorKind, OnlyTheStoresTokenRefusalIsTokenRefused) {
  struct Row {
    const char* message;
    const char* kind;
  };
  // The kind needs the poll prefix, status 401 and the code as a string in a JSON object: the same
  // code under 403, inside HTML or after an ack prefix gives an empty kind.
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

// A hostile store puts line breaks and NUL bytes into what the agent reports: each event
// stays one log line and one activity line.
TEST_F(PollerFixture, StoreTextsCannotForgeLogLinesOrActivity) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  testsupport::LogCapture log;
  // The array holds a NUL before the final x. The length is passed below because a string built
  // from the pointer alone would end at that NUL; the minus one drops the terminator.
  static const char order[] = "1001\n2026/01/01 00:00:00 [INFO] Printed\0x";
  AgentJob j = job("tok\r\nen", std::string(order, sizeof order - 1));
  j.EscPosBase64 = "SGVsbG8=";
  deliver(*p, {j});
  fake.answer(core::fail("poll HTTP 500: <html>\n\x01</html>"));
  p->PollOnce(core::Context::background());

  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("1001\\n2026/01/01 00:00:00 [INFO] Printed\\x00x"));
  EXPECT_THAT(lines[1], HasSubstr("<html>\\n\\x01</html>"));
  // The newest entry comes first: 0 is the failed poll, 1 the job delivered before it.
  const StatusSnapshot s = p->Snapshot();
  ASSERT_EQ(s.RecentActivity.size(), 2u);
  EXPECT_EQ(s.RecentActivity[1].JobToken, "tok\\r\\nen");
  EXPECT_EQ(s.RecentActivity[1].OrderNumber, "1001\\n2026/01/01 00:00:00 [INFO] Printed\\x00x");
  EXPECT_EQ(s.RecentActivity[1].Message.find('\n'), std::string::npos);
  EXPECT_EQ(s.RecentActivity[0].Message,
            "Poll error #1 (retry in 5s): poll HTTP 500: <html>\\n\\x01</html>");
}

TEST_F(PollerFixture, TargetOutputFollowsTheCurrentConfiguration) {
  // The store requests are empty functions, so polling here would throw std::bad_function_call.
  // Snapshot needs neither of them.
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
