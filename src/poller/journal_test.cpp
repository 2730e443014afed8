/*
 * Exercises the printed-jobs journal from the inside out: first its text format in memory, then
 * real files opened, closed and reopened, then a whole poller fed by a fake store. The file and
 * poller cases share one pattern: put a journal on disk, open it, compare what was loaded or
 * printed, then open it again to see that the first open left a state the next can use. An
 * object's scope stands in for one run of the agent, so the braces that end a journal or a poller
 * before the next one opens are part of those tests.
 */
#include "poller/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/os.h"
#include "tests/support/poller_fixture.h"
#include "tests/support/temp_dir.h"

namespace poller {
namespace {

// Each case of a table gets a folder of its own: the journal's path in the n-th one.
std::string journalInFolderOfItsOwn(const testsupport::TempDir& dir, int n) {
  // A separate folder keeps one case's leftovers, such as a directory named like the rewrite's
  // temporary file, away from the next. The check is an EXPECT because ASSERT macros cannot be
  // used in a function that returns a value.
  const std::string sub = core::os::joinPath(dir.path(), std::to_string(n));
  EXPECT_TRUE(core::os::mkdirAll(sub));
  return core::os::joinPath(sub, kJournalFileName);
}

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The read yields a result around an optional, so both layers are checked before the double
// dereference. A failed read and an empty file both come back as an empty string.
std::string readAll(const std::string& path) {
  auto t = core::os::readFile(path);
  return t && *t ? **t : std::string();
}

TEST(PrintedJournalText, RecordsReadBack) {
  using Starts = std::map<std::string, int>;
  // Rows that leave out the last two fields expect no skipped line and no cut. Skipped means a
  // complete line that is no record: in the row with four, these are the empty line, "#", "P  b"
  // with its two blanks, and "xx". A torn tail or a well-formed record of unknown kind adds
  // nothing to the count.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> printed;
    Starts unfinished;
    size_t skipped = 0;
    std::set<std::string> cut = {};
  } cases[] = {
      {"printed and failed", "S a\nP a\nS b\nF b\n", {"a"}, {}},
      {"started, never finished", "S a\nP a\nS c\n", {"a"}, {{"c", 1}}},
      {"started twice, never finished", "S c\nS c\nS d\n", {}, {{"c", 2}, {"d", 1}}},
      {"torn last line is ignored", "P a\nP b\nP c", {"a", "b"}, {}},
      {"torn last start is ignored too", "P a\nS", {"a"}, {}},
      {"a printed token twice counts once", "P a\nP a\n", {"a"}, {}},
      {"garbage in the middle is skipped", "P a\n\x01\x02 zz\nP b\n", {"a", "b"}, {}, 1},
      {"several bad lines are counted", "P a\n\n#\nP  b\nP b\nxx\n", {"a", "b"}, {}, 4},
      {"unknown record kind is ignored", "P a\nX b\nP c\n", {"a", "c"}, {}},
      {"bad escape is skipped", "P a%G1\nP b\n", {"b"}, {}, 1},
      {"CRLF line ends", "S a\r\nP a\r\nS b\r\nP c\r\n", {"a", "c"}, {{"b", 1}}},
      {"mixed line ends", "P a\r\nP b\nP c\r\n", {"a", "b", "c"}, {}},
      {"a cut by the stop", "S a\nC a\nS b\n", {}, {{"a", 1}, {"b", 1}}, 0, {"a"}},
      {"a cut job that printed later", "S a\nC a\nS a\nP a\n", {"a"}, {}},
      {"a cut after the print counts for nothing", "S a\nP a\nC a\n", {"a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit of 500 is far above what a row holds, so no token is dropped for being old.
    auto got = PrintedJournal::parse(c.text, 500);
    EXPECT_EQ(got.skippedLines, c.skipped);
    EXPECT_EQ(std::vector<std::string>(got.printed.begin(), got.printed.end()), c.printed);
    EXPECT_EQ(got.unfinished, c.unfinished);
    EXPECT_EQ(got.cutByStop, c.cut);
  }
  // Tokens come from the store: blanks, line ends, % and non-ASCII survive as one line.
  const std::string odd = "tok en\n%41\xC3\xA9\r";
  // The "%41" in the token must come back as these three characters, not as the letter A, so the
  // escape sign itself has to be escaped. The final carriage return matters too: left raw, it
  // would be taken for half of a CRLF line end.
  std::string line = PrintedJournal::encodeLine('P', odd);
  // The first line feed found is also the last character, so the record holds exactly one.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto back = PrintedJournal::parse(line, 500);
  EXPECT_EQ(back.skippedLines, 0u);
  EXPECT_THAT(back.printed, ElementsAre(odd));
}

// Files as a crash, a downgrade or an editor leave them: what survives a reopen, the one
// warning, and the clean file the reopen leaves behind.
TEST(PrintedJournalFile, DamagedFilesKeepWhatTheyCan) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> printed;
    std::map<std::string, int> unfinished;
    // Compared in full, so the singular and plural wordings are both pinned. It stays empty for
    // unknown kinds and CRLF, which are not damage.
    std::string problem;
  } cases[] = {
      {"one bad line in the middle",
       "P a\nP b\n\xff\xfe\nP c\nS d\n",
       {"a", "b", "c"},
       {{"d", 1}},
       "1 damaged line was skipped; the rest was read"},
      {"a newer version's records", "P a\nZ a b c\nQ b\nP b\n", {"a", "b"}, {}, ""},
      {"CRLF throughout", "P a\r\nS b\r\nS b\r\n", {"a"}, {{"b", 2}}, ""},
      {"three bad lines",
       "x\nP a\ny\nz\n",
       {"a"},
       {},
       "3 damaged lines were skipped; the rest was read"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = journalInFolderOfItsOwn(dir, ++n);
    ASSERT_TRUE(core::os::writeFilePrivate(path, c.text));
    PrintedJournal::Contents loaded;
    std::string problem;
    { auto j = PrintedJournal::Open(path, 500, loaded, problem); }
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(std::vector<std::string>(loaded.printed.begin(), loaded.printed.end()), c.printed);
    EXPECT_EQ(loaded.unfinished, c.unfinished);
    // The reopen rewrote it clean: read again, nothing is skipped and nothing is lost.
    auto again = PrintedJournal::Open(path, 500, loaded, problem);
    // The same two variables are passed to both opens. After a damaged case this passes only if
    // Open clears the old problem, and the comparisons below only if it replaces the old contents
    // instead of adding to them.
    EXPECT_EQ(problem, "");
    EXPECT_EQ(std::vector<std::string>(loaded.printed.begin(), loaded.printed.end()), c.printed);
    EXPECT_EQ(loaded.unfinished, c.unfinished);
    // The rewrite goes through this neighbouring name and is renamed over the journal, so none may
    // remain.
    EXPECT_FALSE(core::os::fileExists(path + ".tmp"));
  }
}

TEST(PrintedJournalFile, KeepsTheNewestTokensAcrossReopens) {
  testsupport::TempDir dir;
  const std::string path = core::os::joinPath(dir.path(), kJournalFileName);
  PrintedJournal::Contents loaded;
  std::string problem;
  {
    // The enclosing block destroys this journal before the file is opened again, as the end of a
    // run would.
    auto j = PrintedJournal::Open(path, 500, loaded, problem);
    EXPECT_EQ(problem, "");
    EXPECT_THAT(loaded.printed, IsEmpty());
    // Enough to make the file rewrite itself on the way.
    for (int i = 0; i < 2000; ++i) {
      j->started("t" + std::to_string(i));
      j->printed("t" + std::to_string(i));
    }
    j->started("cut-short");
    j->started("twice");
    j->started("twice");
    // A cut does not settle a job: "twice" keeps its two starts and is listed as cut besides.
    j->cutByStop("twice");
  }
  auto j = PrintedJournal::Open(path, 500, loaded, problem);
  EXPECT_EQ(problem, "");
  // Fatal on a mismatch, because front and back must not be called on an empty deque. Of t0 to
  // t1999 the newest 500 stay, so the oldest one kept is 2000 - 500 = t1500.
  ASSERT_EQ(loaded.printed.size(), 500u);
  EXPECT_EQ(loaded.printed.front(), "t1500");
  EXPECT_EQ(loaded.printed.back(), "t1999");
  EXPECT_EQ(loaded.unfinished, (std::map<std::string, int>{{"cut-short", 1}, {"twice", 2}}));
  EXPECT_EQ(loaded.cutByStop, std::set<std::string>{"twice"});
  // Opening rewrites the file to what it needs.
  const std::string text = readAll(path);
  // The bound is 500 printed records, one start of "cut-short", two starts of "twice" and its one
  // cut: 504 lines. The starts have to be written out one by one or otherwise counted, since their
  // number decides about a reprint.
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 504);
}

TEST(PrintedJournalFile, UnusableJournalIsReportedAndLeftOut) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> prepare;
    // Only the beginning of the message is compared; what follows the parenthesis is left open.
    std::string problem;
  } cases[] = {
      {"a directory where the file should be",
       [](const std::string& p) { std::filesystem::create_directories(p); }, "cannot read it ("},
      {"no place for the rewrite",
       [](const std::string& p) {
         // The journal itself is readable here, so the failure comes from the rewrite alone, whose
         // temporary name is taken by a directory.
         ASSERT_TRUE(core::os::writeFilePrivate(p, "P a\n"));
         std::filesystem::create_directories(p + ".tmp");
       },
       "cannot write it ("},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = journalInFolderOfItsOwn(dir, ++n);
    c.prepare(path);
    PrintedJournal::Contents loaded;
    std::string problem;
    auto j = PrintedJournal::Open(path, 500, loaded, problem);
    // Even an unusable file yields an object, so a caller can go on recording without a null
    // check.
    ASSERT_TRUE(j);
    EXPECT_THAT(problem, StartsWith(c.problem));
    j->printed("still-works-in-memory");  // never throws or stops anything
  }
}

// The poller with a journal: a printed job is re-acked after a restart, a job cut short by
// a crash is printed again and says so, a broken journal is reported once.
class JournalPoller : public PollerFixture {
 protected:
  std::string journalPath() { return core::os::joinPath(dir.path(), kJournalFileName); }
  // Each call builds a new poller on the same folder, so what it knows of earlier jobs can come
  // only from the journal. The journal is attached before the first poll, which already needs it
  // to recognise printed jobs.
  std::shared_ptr<Poller> restarted(spooler::SpoolerPtr out) {
    auto p = makePoller(std::move(out));
    p->AttachJournal(journalPath());
    return p;
  }
};

TEST_F(JournalPoller, PrintedJobsAreReackedAfterARestart) {
  configure();
  auto rec = std::make_shared<RecordingSpooler>();
  {
    auto p = restarted(rec);
    fake.answer(withJobs(2));
    p->PollOnce(core::Context::background());
  }
  ASSERT_EQ(rec->raw.size(), 2u);
  auto p = restarted(rec);
  fake.answer(withJobs(3));
  p->PollOnce(core::Context::background());
  ASSERT_EQ(rec->raw.size(), 3u) << "only tok-3 is new";
  EXPECT_EQ(rec->raw.back().docName, "Kestrovia Order #3");
  auto acks = fake.ackList();
  // Two acks from the first run and three from the second, where the two known jobs are confirmed
  // without printing.
  ASSERT_EQ(acks.size(), 5u);
  for (const auto& a : acks) EXPECT_TRUE(a.success);
  auto s = p->Snapshot();
  // Activity is listed newest first: index 0 is tok-3, index 1 is tok-2.
  EXPECT_EQ(s.RecentActivity[1].Message, "Deduplicated already-printed job and confirmed ACK");
  EXPECT_THAT(s.RecentActivity[0].Message, Not(HasSubstr("printed again")));
}

// What an earlier run left of tok-1 decides what becomes of it: printed again once (and the
// entry says why), or, after a second unfinished start, acknowledged failed unprinted.
TEST_F(JournalPoller, JobsLeftUnfinishedByEarlierRunsAreReprintedOnceAtMost) {
  struct Case {
    const char* what;
    std::string journal;
    // Decided by the starts since the last outcome. "S C S" counts two and is refused, while in "S
    // F S" the failure clears the first, leaves one, and the job is printed.
    bool printed;
    std::string message;  // tok-1's activity entry holds this
  } cases[] = {
      {"started once (a crash)", "S tok-1\nP tok-0\nS tok-2\nF tok-2\n", true,
       "(printed again: the agent stopped while printing it before; a LAN printer's connection "
       "was reset, so that ticket is cut short)"},
      {"started once, cut by the stop", "S tok-1\nC tok-1\n", true,
       "(printed again: the agent's stop gave up on it before and reset the printer connection; "
       "that ticket is cut short)"},
      {"started twice (a crash loop)", "S tok-1\nS tok-1\n", false,
       "Job not printed: the agent stopped twice while printing this order; check the printer "
       "and reprint it from the store"},
      {"started twice across a rewrite, cut", "S tok-1\nC tok-1\nS tok-1\n", false,
       "the agent stopped twice while printing this order"},
      {"started twice, failed once in between", "S tok-1\nF tok-1\nS tok-1\n", true,
       "(printed again: the agent stopped"},
  };
  configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The fake store outlives the cases, so its acks are emptied for the counts below to hold
      // per case.
      std::lock_guard lk(fake.mu);
      fake.acks.clear();
    }
    ASSERT_TRUE(core::os::writeFilePrivate(journalPath(), c.journal));
    auto rec = std::make_shared<RecordingSpooler>();
    {
      auto p = restarted(rec);
      fake.answer(withJobs(2));
      p->PollOnce(core::Context::background());
      // tok-2 prints in each case, even where the journal has it started and failed; only tok-1
      // varies, giving two prints or one.
      ASSERT_EQ(rec->raw.size(), c.printed ? 2u : 1u);
      EXPECT_EQ(rec->raw.back().docName, "Kestrovia Order #2");
      auto s = p->Snapshot();
      ASSERT_EQ(s.RecentActivity.size(), 2u);
      EXPECT_THAT(s.RecentActivity[1].Message, HasSubstr(c.message));
      EXPECT_THAT(s.RecentActivity[0].Message, Not(HasSubstr("printed again")));
      auto acks = fake.ackList();
      ASSERT_EQ(acks.size(), 2u);
      EXPECT_EQ(acks[0].success, c.printed);
    }
    // Whatever it became is an outcome: the next run neither reprints nor refuses it again.
    rec->raw.clear();
    auto p = restarted(rec);
    fake.answer(withJobs(1));
    p->PollOnce(core::Context::background());
    // A printed tok-1 is now a duplicate and stays unprinted. A refused one prints, because the
    // refusal was recorded as a failure and cleared its two starts.
    EXPECT_EQ(rec->raw.size(), c.printed ? 0u : 1u);
  }
}

TEST_F(JournalPoller, BrokenJournalIsReportedOnceAndPrintingGoesOn) {
  configure();
  // The length is given because the text contains NUL bytes, at which a plain C string would end:
  // 8 for the first line, 3 NULs and 8 for "garbage" with its line feed make 19.
  ASSERT_TRUE(
      core::os::writeFilePrivate(journalPath(), std::string("P tok-9\n\0\0\0garbage\n", 19)));
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = restarted(rec);
  fake.answer(withJobs(2));
  p->PollOnce(core::Context::background());
  EXPECT_EQ(rec->raw.size(), 2u);
  auto s = p->Snapshot();
  int warnings = 0;
  for (const auto& e : s.RecentActivity)
    if (e.Message.starts_with("Printed-jobs journal ")) {
      ++warnings;
      EXPECT_THAT(e.Message, HasSubstr(": 1 damaged line was skipped; the rest was read"));
    }
  EXPECT_EQ(warnings, 1);
  // The journal was started afresh and works from here.
  auto again = restarted(rec);
  // The first poller still exists here, so its records must be readable in the file without
  // waiting for its journal to be closed. The spooler is shared, so a count still at 2 means
  // nothing was reprinted.
  fake.answer(withJobs(2));
  again->PollOnce(core::Context::background());
  EXPECT_EQ(rec->raw.size(), 2u);
}

}  // namespace
}  // namespace poller
