/*
 * Drives a Poller against a fake store and recording outputs, then checks what it printed,
 * acknowledged and listed as activity. Jobs reach it through deliver, or through a queued answer
 * followed by PollOnce; the results are read from the recorders, the ack list and a Snapshot,
 * whose RecentActivity has the newest entry at index 0. Tests that deliver jobs need configure()
 * first, while local test prints work without it. The picture fixtures at the end add a maker that
 * draws on a task of its own, so tests wait for it before they look at a picture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/os.h"
#include "gdi/document.h"
#include "gdi/text_fit.h"
#include "poller/job_document.h"
#include "poller/poller.h"
#include "poller/protocol.h"
#include "tests/support/poller_fixture.h"

namespace poller {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

enum class Out { Raw, Driver };

// One case of the outcome table: what happens to a single job, then what must be seen afterwards.
// Rows are filled by position, so a new field has to go into each row at the same place.
struct OutcomeRow {
  const char* name;
  bool printedBefore = false;  // by an earlier run, as its journal says
  Out out = Out::Raw;
  // Loaded into both recorders, though the poller is handed just one of them. Empty means the
  // write succeeds.
  std::optional<std::string> writeFails;
  // Error for the first ack alone; the redelivery at the end of the test finds no queued failure
  // and is confirmed.
  std::optional<std::string> ackFails;
  // Expected:
  std::vector<FakeStore::Ack> acks;
  const char* level;
  std::string message;
  // Raw writes and driver documents added together after the first delivery. A failed write is not
  // recorded, so those rows expect 0.
  int written = 0;
  // A job known from the journal leaves this at 0: it counts prints of this run, not jobs
  // remembered from an earlier one.
  int64_t totalPrinted = 0;
  // Decides the second delivery: true means a repeated ack without output, false means the job is
  // printed then.
  bool rememberedAfter = false;
};

// What the job "t1" below prints as on each output.
std::string printedMessage(Out out) {
  // The byte count is that of the decoded payload: "SGVsbG8=" is 8 characters of Base64 but 5
  // bytes. The driver text names paper size and copies instead of code page and bytes.
  return out == Out::Raw
             ? "Printed Order #1001 (DE, CP858, 5 bytes) -> Recorder (test)"
             : "Printed Order #1001 (DE, GDI 80mm, 1 copy(s)) -> Driver recorder (test)";
}

// A failed write is acknowledged with success false and the bare error text, while the activity
// message puts a prefix before it. A failed ack changes neither the print nor its count: the job
// stays remembered and the entry drops from info to warn.
const OutcomeRow kOutcomeRows[] = {
    {"dedupe, re-ack ok",
     true,
     Out::Raw,
     {},
     {},
     {{"t1", true, ""}},
     "info",
     "Deduplicated already-printed job and confirmed ACK",
     0,
     0,
     true},
    {"dedupe, re-ack fails",
     true,
     Out::Raw,
     {},
     "ack HTTP 500: boom",
     {{"t1", true, ""}},
     "warn",
     "Deduped job re-ACK failed: ack HTTP 500: boom",
     0,
     0,
     true},
    {"driver write fails",
     false,
     Out::Driver,
     "StartDocW failed",
     {},
     {{"t1", false, "StartDocW failed"}},
     "error",
     "Driver GDI print failed: StartDocW failed",
     0,
     0,
     false},
    {"raw write fails",
     false,
     Out::Raw,
     "dial tcp 127.0.0.1:9100: refused",
     {},
     {{"t1", false, "dial tcp 127.0.0.1:9100: refused"}},
     "error",
     "Hardware write failed: dial tcp 127.0.0.1:9100: refused",
     0,
     0,
     false},
    {"printed, ack lost",
     false,
     Out::Raw,
     {},
     "ack request failed: timeout",
     {{"t1", true, ""}},
     "warn",
     "Printed locally, but ACK failed (protected by dedupe): ack request failed: timeout",
     1,
     1,
     true},
    {"printed raw",
     false,
     Out::Raw,
     {},
     {},
     {{"t1", true, ""}},
     "info",
     "Printed Order #1001 (DE, CP858, 5 bytes) -> Recorder (test)",
     1,
     1,
     true},
    {"printed driver",
     false,
     Out::Driver,
     {},
     {},
     {{"t1", true, ""}},
     "info",
     "Printed Order #1001 (DE, GDI 80mm, 1 copy(s)) -> Driver recorder (test)",
     1,
     1,
     true},
};

void expectAcks(const std::vector<FakeStore::Ack>& got, const std::vector<FakeStore::Ack>& want) {
  // The size check guards the indexing below. ASSERT leaves just this helper, so after a mismatch
  // the calling test still goes on with its other checks.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].token, want[i].token);
    EXPECT_EQ(got[i].success, want[i].success);
    EXPECT_EQ(got[i].error, want[i].error);
  }
}

TEST_F(PollerFixture, EveryOutcomeOfAJobAcksAndReportsOnce) {
  configure();
  // Numbers the journal files, as all rows share one folder: the two dedupe rows get 1.log and
  // 2.log and cannot read each other's records.
  int n = 0;
  for (const OutcomeRow& r : kOutcomeRows) {
    SCOPED_TRACE(r.name);
    // A store for each row instead of the fixture's, so acks and queued failures do not carry over
    // to the next row.
    FakeStore st;
    auto raw = std::make_shared<RecordingSpooler>();
    auto drv = std::make_shared<RecordingDocumentSpooler>();
    raw->failWith = r.writeFails;
    drv->failWith = r.writeFails;
    // Both branches are converted by hand because the two recorder pointers have no common type
    // for the conditional operator.
    const spooler::SpoolerPtr out =
        r.out == Out::Raw ? spooler::SpoolerPtr(raw) : spooler::SpoolerPtr(drv);
    // The factory holds its own copy of the pointer and returns the same recorder whenever it is
    // asked, so both deliveries land in one place.
    auto p = Poller::newWithCalls(
        store.get(), st.calls(),
        [out](config::Config) -> core::Result<spooler::SpoolerPtr> { return out; });
    if (r.printedBefore) {
      const std::string journal = core::os::joinPath(dir.path(), std::to_string(++n) + ".log");
      // A journal record is a kind, a blank, the token and a line end. The line end matters: the
      // journal's parser drops a last line without one as torn, and the job would then be printed.
      ASSERT_TRUE(core::os::writeFilePrivate(journal, "P t1\n"));
      // Has to come before the first delivery, or the poller would not yet know that "t1" was
      // printed.
      p->AttachJournal(journal);
    }
    if (r.ackFails) st.ackResults.push_back(core::fail(*r.ackFails));

    AgentJob j = job("t1", "1001");
    j.EscPosBase64 = "SGVsbG8=";  // "Hello"
    j.PaperSize = "80mm";
    deliver(st, *p, {j});

    expectAcks(st.ackList(), r.acks);
    // Taken before the second delivery, which adds an entry and can raise the total.
    StatusSnapshot s = p->Snapshot();
    ASSERT_EQ(s.RecentActivity.size(), 1u);
    EXPECT_EQ(s.RecentActivity[0].Level, r.level);
    EXPECT_EQ(s.RecentActivity[0].Message, r.message);
    EXPECT_EQ(s.RecentActivity[0].JobToken, "t1");
    EXPECT_EQ(s.RecentActivity[0].OrderNumber, "1001");
    // The sum works for either output because the recorder not in use stays empty.
    EXPECT_EQ(static_cast<int>(raw->raw.size() + drv->docs.size()), r.written);
    EXPECT_EQ(s.TotalPrinted, r.totalPrinted);
    // A job's outcome never changes the poll state.
    EXPECT_EQ(s.State, "connected");
    // Neither a failed write nor a failed ack counts as a polling error; those show up in the
    // job's activity entry instead.
    EXPECT_EQ(s.ConsecutiveErrors, 0);
    EXPECT_EQ(s.LastError, "");
    // Rows with a failed write or a deduplicated job have nothing recorded, so index 0 may not
    // exist.
    if (!raw->raw.empty()) {
      EXPECT_EQ(raw->raw[0].docName, "Kestrovia Order #1001");
      EXPECT_EQ(raw->raw[0].data, "Hello");
    }
    if (!drv->docs.empty()) {
      EXPECT_EQ(drv->docs[0].docName, "Kestrovia Order #1001");
    }

    // Delivered again to a working printer: a remembered job is only re-acknowledged.
    raw->failWith.reset();
    // Without clearing both failures, the rows with a failed write would fail again instead of
    // printing on redelivery.
    drv->failWith.reset();
    deliver(st, *p, {j});
    // For example, "raw write fails" goes from 0 to 1, "printed raw" stays at 1 and "dedupe,
    // re-ack ok" stays at 0.
    EXPECT_EQ(static_cast<int>(raw->raw.size() + drv->docs.size()),
              r.written + (r.rememberedAfter ? 0 : 1));
    EXPECT_EQ(p->Snapshot().RecentActivity.at(0).Message,
              r.rememberedAfter ? "Deduplicated already-printed job and confirmed ACK"
                                : printedMessage(r.out));
  }
}

// A job that cannot be read is acknowledged as failed on its own, naming its order and the
// field; the other jobs of the poll print.
TEST_F(PollerFixture, UnreadableJobFailsAloneAndTheRestPrint) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  // Goes through the real decoder, so the read errors arise from the JSON itself. The second job
  // has text where a number belongs; the third has no token and an object where a list belongs.
  auto answer = decodePollResponse(R"({"printer_name": "Front desk", "jobs": [
      {"job_token": "tok-1", "order_number": "1001", "preview_lines": ["one"]},
      {"job_token": "tok-2", "order_number": "1002", "paper_width_mm": "wide"},
      {"order_number": 1003, "preview_lines": {"a": 1}},
      {"job_token": "tok-4", "order_number": "1004", "preview_lines": ["four"]}]})");
  // One bad field must not make the whole answer fail to decode, or the good jobs beside it would
  // be lost.
  ASSERT_TRUE(answer) << answer.error().message;
  fake.answer(*answer);
  p->PollOnce(core::Context::background());

  EXPECT_EQ(rec->raw.size(), 2u);
  auto acks = fake.ackList();
  ASSERT_EQ(acks.size(), 3u) << "a job without a token cannot be acknowledged";
  EXPECT_EQ(acks[0].token, "tok-1");
  EXPECT_TRUE(acks[0].success);
  EXPECT_EQ(acks[1].token, "tok-2");
  EXPECT_FALSE(acks[1].success);
  EXPECT_EQ(acks[1].error,
            "order 1002: the store sent the field paper_width_mm as the text \"wide\" (not a "
            "whole number) — update the print plugin");
  EXPECT_EQ(acks[2].token, "tok-4");
  EXPECT_TRUE(acks[2].success);

  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "connected");
  EXPECT_EQ(s.TotalPrinted, 2);
  std::vector<ActivityEntry> errors;
  for (const auto& e : s.RecentActivity)
    if (e.Level == "error") errors.push_back(e);
  // Newest first, so the third job's error is at index 0 and the second job's at index 1.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].OrderNumber, "1002");
  EXPECT_EQ(errors[1].JobToken, "tok-2");
  EXPECT_EQ(errors[1].Message, "Job not printed: " + acks[1].error);
  // The order number came as a JSON number, yet it is still reported, as text.
  EXPECT_EQ(errors[0].OrderNumber, "1003");
  EXPECT_EQ(errors[0].Message, "the store sent a job without a token (order 1003)");

  // The same job delivered again is still refused alone: nothing was remembered.
  fake.answer(*answer);
  p->PollOnce(core::Context::background());
  EXPECT_EQ(rec->raw.size(), 2u) << "the printed jobs are only re-acknowledged";
  // Three acks from each of the two polls: two successes and one refusal each time.
  EXPECT_EQ(fake.ackList().size(), 6u);
}

TEST_F(PollerFixture, RedeliveredJobPrintsOnceAndIsAckedEachTime) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  PollResponse twice = withJobs(0);
  // The same token twice within one answer, so deduplication has to work inside a poll as well as
  // between polls.
  twice.Jobs = {job("same"), job("same")};
  fake.answer(twice);
  fake.ackResults.push_back(core::fail("ack HTTP 502: bad gateway"));  // the first ack is lost
  fake.answer(twice);
  p->PollOnce(core::Context::background());
  p->PollOnce(core::Context::background());

  EXPECT_EQ(rec->raw.size(), 1u);
  // Two polls with two jobs each give four acks, although there is one print. All of them report
  // success, since the paper did come out.
  EXPECT_EQ(fake.ackList().size(), 4u);
  for (const auto& a : fake.ackList()) EXPECT_TRUE(a.success);
  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.TotalPrinted, 1);
  ASSERT_EQ(s.RecentActivity.size(), 4u);
  // The oldest entry is the real print whose ack was lost; the three newer ones are repeats.
  EXPECT_THAT(s.RecentActivity[3].Message, HasSubstr("ACK failed (protected by dedupe)"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(s.RecentActivity[i].Message, "Deduplicated already-printed job and confirmed ACK");
}

TEST_F(PollerFixture, FailedJobsPrintAgainOnRedelivery) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  // The failure stays set until it is reset, so the first delivery writes nothing.
  rec->failWith = "printer offline";
  deliver(*p, {job("t")});
  rec->failWith.reset();
  deliver(*p, {job("t")});
  EXPECT_EQ(rec->raw.size(), 1u) << "the failed attempt was not remembered";
  EXPECT_EQ(p->Snapshot().TotalPrinted, 1);
}

// Without a token a job can be neither acknowledged nor deduplicated: each delivery would
// print it again, so none does, and each order is reported once however often it comes.
TEST_F(PollerFixture, JobsWithoutATokenAreNeverPrintedAndReportedOncePerOrder) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  AgentJob unreadable = job("", "9");
  // This job has a read error as well as no token; the missing token is what gets reported.
  unreadable.ReadError = core::Error("field copies: not a number");
  // Fifteen deliveries in all, from which three entries remain, one for each order number.
  for (int i = 0; i < 5; ++i) deliver(*p, {job("", "7"), job("", "8"), unreadable});
  EXPECT_THAT(rec->raw, IsEmpty());
  EXPECT_THAT(fake.ackList(), IsEmpty()) << "nothing to acknowledge it by";
  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.TotalPrinted, 0);
  std::vector<std::string> messages;
  for (const auto& e : s.RecentActivity) messages.push_back(e.Message);
  EXPECT_THAT(messages, UnorderedElementsAre("the store sent a job without a token (order 7)",
                                             "the store sent a job without a token (order 8)",
                                             "the store sent a job without a token (order 9)"));
}

TEST_F(PollerFixture, OldestPrintedJobIsForgottenAfterFiveHundredMore) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  auto print = [&](const std::string& token) { deliver(*p, {job(token)}); };
  // The 501st token is one more than is kept, so it pushes out job-1 and leaves job-2 as the
  // oldest.
  for (int i = 1; i <= 501; ++i) print("job-" + std::to_string(i));
  ASSERT_EQ(rec->raw.size(), 501u);
  // Checked before job-1: printing job-1 again adds a token to the full list, which would push
  // job-2 out.
  print("job-2");  // still remembered
  EXPECT_EQ(rec->raw.size(), 501u);
  print("job-1");  // forgotten by the 501st
  EXPECT_EQ(rec->raw.size(), 502u);
}

TEST_F(PollerFixture, EmptyLocaleLeavesTheFirstBracketEmpty) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  AgentJob j = job("t", "7");
  j.Locale = "";
  j.Codepage = "";
  // Decodes to the three bytes 00 01 02. The leading zero byte also shows that the payload is
  // counted by length and not as a C string.
  j.EscPosBase64 = "AAEC";
  deliver(*p, {j});
  EXPECT_EQ(p->Snapshot().RecentActivity.at(0).Message,
            "Printed Order #7 (, , 3 bytes) -> Recorder (test)");
}

TEST_F(PollerFixture, PreviewLinesGoOutInTheCodeTableAndTheMessageCountsWhatItLacks) {
  struct Row {
    const char* codePage;
    std::vector<std::string> lines;
    std::string sentText;  // between the table command and the final cut
    std::string message;
  };
  // The length is given because the last byte is zero: three line feeds and four command bytes
  // make 7, while a plain literal would stop at 6.
  const std::string cut = std::string("\n\n\n\x1d\x56\x42\x00", 7);
  // Byte counts cover the whole output. In the first row that is 2 opening bytes, 5 for the table
  // command, 12 for the line with its line feed and 7 for the cut: 26. Its literal is split after
  // \x13 because the C, a and f that follow are hex digits and would join the escape. Each
  // character the table lacks becomes one question mark and counts once, the emoji too.
  const Row rows[] = {
      {"cp858",
       {"Caf\u00e9 5,00 \u20ac"},
       "\x1c\x2e\x1b\x74\x13"
       "Caf\x82 5,00 \xd5\n",
       "Printed Order #1001 (DE, CP858, 26 bytes) -> Recorder (test)"},
      {"cp858",
       {"\u8ba2\u5355 1"},
       "\x1c\x2e\x1b\x74\x13?? 1\n",
       "Printed Order #1001 (DE, CP858, 19 bytes, 2 characters not in CP858) -> Recorder (test)"},
      {"CP1252",
       {"\U0001F600 ok"},
       "\x1c\x2e\x1b\x74\x10? ok\n",
       "Printed Order #1001 (DE, CP1252, 19 bytes, 1 character not in CP1252) -> Recorder (test)"},
      {"gbk",
       {"\u8ba2\u5355"},
       "\x1c\x26\xb6\xa9\xb5\xa5\n",
       "Printed Order #1001 (DE, GBK, 16 bytes) -> Recorder (test)"},
  };
  configure();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codePage);
    auto rec = std::make_shared<RecordingSpooler>();
    auto p = makePoller(rec);
    AgentJob j = job("t1", "1001");
    // Given in lower case in three rows, while the message shows the name in capitals.
    j.Codepage = r.codePage;
    j.PreviewLines = r.lines;
    deliver(*p, {j});
    ASSERT_EQ(rec->raw.size(), 1u);
    EXPECT_EQ(rec->raw[0].data, "\x1b\x40" + r.sentText + cut);
    EXPECT_EQ(p->Snapshot().RecentActivity.at(0).Message, r.message);
  }
}

TEST_F(PollerFixture, OutputKindAloneChoosesDocumentOrBytes) {
  configure();
  gdi::Document ir;
  ir.PaperSize = "a4";
  ir.Copies = {gdi::IRCopy{1, {gdi::IROp{.Op = "text", .Text = "from the document"}}}};
  AgentJob onlyIR = job("ir");
  onlyIR.PrintIR = ir;
  onlyIR.PreviewLines = {"from the preview"};
  // Set against the output on purpose: the job asks for gdi but goes to the raw recorder, which
  // must get the preview lines as bytes.
  onlyIR.RenderMode = "gdi";
  AgentJob onlyBytes = job("bytes");
  onlyBytes.EscPosBase64 = "SGVsbG8=";
  onlyBytes.PreviewLines = {"from the preview"};
  // The opposite mismatch: a job with ready bytes meets a driver output, which needs a document.
  onlyBytes.RenderMode = "escpos";

  auto raw = std::make_shared<RecordingSpooler>();
  auto p = makePoller(raw);
  deliver(*p, {onlyIR});
  ASSERT_EQ(raw->raw.size(), 1u);
  EXPECT_THAT(raw->raw[0].data, HasSubstr("from the preview"));
  EXPECT_THAT(raw->raw[0].data, ::testing::Not(HasSubstr("from the document")));

  auto drv = std::make_shared<RecordingDocumentSpooler>();
  auto q = makePoller(drv);
  deliver(*q, {onlyBytes});
  ASSERT_EQ(drv->docs.size(), 1u);
  const gdi::Document& d = drv->docs[0].doc;
  ASSERT_EQ(d.Copies.size(), 1u);
  bool sawPreview = false;
  // Searches all operations, so the test does not depend on where the fallback document puts the
  // line.
  for (const auto& op : d.Copies[0].Ops) sawPreview |= op.Text == "from the preview";
  EXPECT_TRUE(sawPreview) << "fallback document built from the preview lines";
}

TEST(JobDocument, FillsGapsFromTheJobOrFallsBackToPreviewLines) {
  gdi::IRCopy copy{1, {gdi::IROp{.Op = "text", .Text = "x"}}};
  AgentJob j;
  j.PaperSize = "58mm";
  j.PaperWidthMM = 58;
  j.PaperHeightMM = 0;
  j.MarginMM = 0;
  j.Locale = "fr";
  j.PreviewLines = {"preview only"};

  // No size, width 0 and margin 0 on both sides: the job's size and width, Normalize's margin.
  gdi::Document bare;
  bare.Copies = {copy};
  j.PrintIR = bare;
  gdi::Document d = jobToGDIDocument(j);
  // The expected document is filled in by hand and normalized, then compared as a whole, so a
  // change to a field not checked below is noticed too.
  gdi::Document expected = bare;
  expected.PaperSize = "58mm";
  expected.PaperWidthMM = 58;
  expected.Locale = "fr";
  EXPECT_EQ(d, expected.Normalize());
  EXPECT_EQ(d.PaperSize, "58mm");
  EXPECT_EQ(d.PaperWidthMM, 58);
  EXPECT_GT(d.MarginMM, 0) << "a zero margin is left for Normalize to default";

  // The document's own values win; a job margin above 0 fills a missing one.
  gdi::Document own;
  own.PaperSize = "a4";
  own.PaperWidthMM = 210;
  own.PaperHeightMM = 297;
  own.Locale = "de";
  own.Copies = {copy, copy};
  j.PrintIR = own;
  j.MarginMM = 4;
  d = jobToGDIDocument(j);
  EXPECT_EQ(d.PaperSize, "a4");
  EXPECT_EQ(d.PaperWidthMM, 210);
  EXPECT_EQ(d.PaperHeightMM, 297);
  EXPECT_EQ(d.MarginMM, 4);
  EXPECT_EQ(d.Locale, "de");
  // Two entries of one copy each give 2.
  EXPECT_EQ(maxCopiesCount(d), 2);

  // A document without copies is ignored in favour of the preview lines.
  gdi::Document empty = own;
  // Keeps the a4 size and the other values of the full document, so the 58mm below proves that
  // none of them is used once the copies are gone.
  empty.Copies.clear();
  j.PrintIR = empty;
  d = jobToGDIDocument(j);
  ASSERT_EQ(d.Copies.size(), 1u);
  EXPECT_EQ(d.PaperSize, "58mm");
  bool sawPreview = false;
  for (const auto& op : d.Copies[0].Ops) sawPreview |= op.Text == "preview only";
  EXPECT_TRUE(sawPreview);

  // Even a document without copies counts as one.
  EXPECT_EQ(maxCopiesCount(gdi::Document{}), 1);
}

TEST_F(PollerFixture, TestPrintGoesToTheConfiguredOutputWithoutTheStore) {
  // Unconfigured store: test prints still work.
  auto raw = std::make_shared<RecordingSpooler>();
  auto p = makePoller(raw);
  ASSERT_TRUE(p->PrintLocalTestPage());
  ASSERT_EQ(raw->raw.size(), 1u);
  EXPECT_EQ(raw->raw[0].docName, "Kestrovia Local Test");
  EXPECT_THAT(raw->raw[0].data, HasSubstr("Recorder (test)"));
  EXPECT_THAT(raw->raw[0].data, HasSubstr(store->Get().DeviceUID));

  config::Config c = store->Get();
  c.WindowsPrinterName = "Label Printer";
  ASSERT_TRUE(store->Update(c));
  auto drv = std::make_shared<RecordingDocumentSpooler>();
  auto q = makePoller(drv);
  ASSERT_TRUE(q->PrintLocalTestPage());
  ASSERT_EQ(drv->docs.size(), 1u);
  EXPECT_EQ(drv->docs[0].docName, "Kestrovia Local Driver Test");
  EXPECT_FALSE(drv->docs[0].doc.Copies.empty());

  // Each poller keeps its own activity list, so each shows one entry although they share the
  // configuration store.
  for (auto* poller : {p.get(), q.get()}) {
    StatusSnapshot s = poller->Snapshot();
    ASSERT_EQ(s.RecentActivity.size(), 1u);
    EXPECT_EQ(s.RecentActivity[0].Level, "info");
    EXPECT_EQ(s.RecentActivity[0].OrderNumber, "TEST");
    EXPECT_EQ(s.RecentActivity[0].JobToken, "");
    // Test prints are listed but not counted as printed jobs.
    EXPECT_EQ(s.TotalPrinted, 0);
  }
  EXPECT_EQ(p->Snapshot().RecentActivity[0].Message,
            "Printed local hardware test ticket to Recorder (test)");
  EXPECT_EQ(q->Snapshot().RecentActivity[0].Message,
            "Printed graphical GDI test page to Driver recorder (test)");
  EXPECT_TRUE(fake.ackList().empty());
}

TEST_F(PollerFixture, TestPrintFailuresAreReportedAndReturned) {
  // The real output selection: the driver output without a printer name cannot be built.
  config::Config c = store->Get();
  c.OutputMode = config::kModeGDI;
  ASSERT_TRUE(store->Update(c));
  // No factory is passed here, so the output is built from the stored configuration and its error
  // comes back through the test print.
  auto p = Poller::newWithCalls(store.get(), fake.calls(), nullptr);
  auto r = p->PrintLocalTestPage();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Windows printer name is not configured");
  auto e = p->Snapshot().RecentActivity.at(0);
  EXPECT_EQ(e.Level, "error");
  EXPECT_EQ(e.Message, "Test print failed: Windows printer name is not configured");
  // A failed test print has no order number, unlike a successful one, which is listed under TEST.
  EXPECT_EQ(e.OrderNumber, "");

  auto raw = std::make_shared<RecordingSpooler>();
  raw->failWith = "connection refused";
  // The stored mode is still the driver one, yet the raw error text is expected: the wording
  // follows the output in hand, not the configuration.
  auto q = makePoller(raw);
  EXPECT_FALSE(q->PrintLocalTestPage());
  EXPECT_EQ(q->Snapshot().RecentActivity.at(0).Message,
            "Test print write error: connection refused");

  auto drv = std::make_shared<RecordingDocumentSpooler>();
  drv->failWith = "CreateDCW failed";
  auto d = makePoller(drv);
  EXPECT_FALSE(d->PrintLocalTestPage());
  EXPECT_EQ(d->Snapshot().RecentActivity.at(0).Message, "GDI test print error: CreateDCW failed");
}

// A paired poller making pictures into a store with room for three only (so the fourth pushes
// the first out), printing on whichever output `output` holds at the poll.
class PicturePoller : public PollerFixture {
 protected:
  void SetUp() override {
    PollerFixture::SetUp();
    configure();
    // Captures the fixture and not the pointer, so a test can assign another output between two
    // polls without building a new poller.
    p = Poller::newWithCalls(
        store.get(), fake.calls(),
        [this](config::Config) -> core::Result<spooler::SpoolerPtr> { return output; });
    p->SetPictureMaker(maker);
  }

  // The order of these members matters: maker is built from pictures and output from raw, and
  // members are initialized in the order they are declared.
  std::shared_ptr<spooler::PictureStore> pictures = std::make_shared<spooler::PictureStore>(3);
  std::shared_ptr<spooler::PictureMaker> maker = std::make_shared<spooler::PictureMaker>(pictures);
  std::shared_ptr<RecordingSpooler> raw = std::make_shared<RecordingSpooler>();
  std::shared_ptr<RecordingDocumentSpooler> drv = std::make_shared<RecordingDocumentSpooler>();
  spooler::SpoolerPtr output = raw;
  std::shared_ptr<Poller> p;
};

TEST_F(PicturePoller, PrintedJobsAndTestPrintsCarryTheirPicture) {
  AgentJob narrow = job("narrow", "58");
  narrow.PaperSize = "58mm";
  deliver(*p, {narrow});
  raw->failWith = "paper out";
  deliver(*p, {job("failed", "59")});
  raw->failWith.reset();
  ASSERT_TRUE(p->PrintLocalTestPage());
  // Pictures are drawn apart from printing, and the lookups below use a zero wait, so drawing has
  // to be finished first.
  maker->WaitIdle();

  StatusSnapshot s = p->Snapshot();
  ASSERT_EQ(s.RecentActivity.size(), 3u);
  const ActivityEntry& test = s.RecentActivity[0];
  const ActivityEntry& failed = s.RecentActivity[1];
  const ActivityEntry& printed = s.RecentActivity[2];
  EXPECT_EQ(failed.PreviewID, "");  // nothing was printed
  ASSERT_NE(printed.PreviewID, "");
  ASSERT_NE(test.PreviewID, "");
  // The job's picture is its 58 mm roll; the test ticket's the 80 mm default.
  auto job58 = pictures->Get(printed.PreviewID, std::chrono::milliseconds(0));
  ASSERT_TRUE(job58);
  EXPECT_EQ(job58->picture->Width, gdi::mmToPx(58, spooler::kPictureDpi));
  auto ticket = pictures->Get(test.PreviewID, std::chrono::milliseconds(0));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->picture->Width, gdi::mmToPx(80, spooler::kPictureDpi));
  // The fallback is an empty string, which cannot match here because the ID was checked to be
  // non-empty above.
  EXPECT_EQ(toJSON(test).value("preview_id", ""), test.PreviewID);
  EXPECT_FALSE(toJSON(failed).contains("preview_id"));
  // Copied because test refers into s, which is overwritten by the next snapshot.
  const std::string testID = test.PreviewID;

  // A driver job's pictures are its pages; its second page pushed out the first picture, whose
  // entry no longer offers one.
  output = drv;
  AgentJob page = job("page", "60");
  page.PaperSize = "a4";
  // More lines than one A4 page holds. The two pages join the pictures of the narrow job and the
  // test ticket, making four for a store of three.
  for (int k = 0; k < 150; ++k) page.PreviewLines.push_back("Line " + std::to_string(k));
  deliver(*p, {page});
  maker->WaitIdle();
  s = p->Snapshot();
  ASSERT_EQ(s.RecentActivity.size(), 4u);
  auto a4 = pictures->Get(s.RecentActivity[0].PreviewID, std::chrono::milliseconds(0));
  ASSERT_TRUE(a4);
  EXPECT_EQ(a4->picture->Width, gdi::mmToPx(210, spooler::kPictureDpi));
  EXPECT_EQ(a4->picture->Height, gdi::mmToPx(297, spooler::kPictureDpi));
  // 150 lines take two A4 pages: two pictures, and the entry says so.
  EXPECT_EQ(a4->pages, 2);
  EXPECT_EQ(s.RecentActivity[0].PreviewPages, 2);
  EXPECT_EQ(toJSON(s.RecentActivity[0]).value("preview_pages", 0), 2);
  EXPECT_FALSE(toJSON(s.RecentActivity[1]).contains("preview_pages"));
  // The new job moved the others down by one: index 3 is the narrow job, whose picture is gone,
  // and index 1 the test print, which keeps its own.
  EXPECT_EQ(s.RecentActivity[3].PreviewID, "");
  EXPECT_FALSE(toJSON(s.RecentActivity[3]).contains("preview_id"));
  EXPECT_EQ(s.RecentActivity[1].PreviewID, testID);
}

// The picture task held busy: of a burst of three jobs the first is being drawn, the second
// waits and the third gets no picture, yet it is printed, acknowledged, counted, remembered and
// listed like the others, its entry saying why it has no picture.
class BusyPicturePoller : public PicturePoller {
 protected:
  void SetUp() override {
    // Replaced before the base SetUp runs, since that is where the maker is handed to the poller.
    // The callback holds the picture task until the gate opens.
    maker = std::make_shared<spooler::PictureMaker>(pictures, [this] {
      std::unique_lock l(gateMu);
      gateCv.wait(l, [this] { return gateOpen; });
    });
    PicturePoller::SetUp();
  }
  void TearDown() override {
    // Opened here as well, for a test that ends early at an ASSERT. The gate's members are
    // destroyed before the base class's maker, so the task must not still be waiting on them.
    open();
    PicturePoller::TearDown();
  }
  void open() {
    {
      // The flag changes under the mutex; otherwise the task could test it, miss the notification
      // and then sleep for good.
      std::lock_guard l(gateMu);
      gateOpen = true;
    }
    gateCv.notify_all();
  }
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool gateOpen = false;
};

TEST_F(BusyPicturePoller, ASkippedPictureLeavesTheJobAndItsEntryIntact) {
  deliver(*p, {job("a", "1001"), job("b", "1002"), job("c", "1003")});
  auto acks = fake.ackList();
  ASSERT_EQ(acks.size(), 3u);
  for (const auto& a : acks) EXPECT_TRUE(a.success) << a.token;
  EXPECT_EQ(raw->raw.size(), 3u);

  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.TotalPrinted, 3);
  ASSERT_EQ(s.RecentActivity.size(), 3u);
  const ActivityEntry& skipped = s.RecentActivity[0];
  EXPECT_EQ(skipped.Level, kLevelInfo);
  EXPECT_EQ(skipped.JobToken, "c");
  EXPECT_EQ(skipped.OrderNumber, "1003");
  // The entry of a job with a picture, with the note after it.
  std::string plain = s.RecentActivity[1].Message;
  // Takes the second job's message and swaps the order number, five characters for five, so the
  // comparison does not repeat the message format.
  plain.replace(plain.find("#1002"), 5, "#1003");
  EXPECT_EQ(skipped.Message, plain + "; no picture: the agent was busy");
  EXPECT_EQ(skipped.PreviewID, "");
  EXPECT_FALSE(toJSON(skipped).contains("preview_id"));
  for (size_t i : {size_t(1), size_t(2)}) {
    EXPECT_NE(s.RecentActivity[i].PreviewID, "") << i;
    // A message that ends with the output's name has no note about a missing picture.
    EXPECT_THAT(s.RecentActivity[i].Message, ::testing::EndsWith("-> Recorder (test)"));
  }

  // Remembered as printed: delivered again it is only acknowledged again.
  deliver(*p, {job("c", "1003")});
  EXPECT_EQ(raw->raw.size(), 3u);
  EXPECT_EQ(p->Snapshot().RecentActivity.at(0).Message,
            "Deduplicated already-printed job and confirmed ACK");

  // Once the task is free the two it took are drawn.
  open();
  maker->WaitIdle();
  s = p->Snapshot();
  // The redelivery added an entry on top, so the jobs "b" and "a" have moved from indexes 1 and 2
  // to 2 and 3.
  EXPECT_TRUE(pictures->Has(s.RecentActivity[2].PreviewID));
  EXPECT_TRUE(pictures->Has(s.RecentActivity[3].PreviewID));
}

}  // namespace
}  // namespace poller
