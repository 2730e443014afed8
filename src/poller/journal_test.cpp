/*
 * Tests the printed-jobs journal at three levels: its text through encodeLine and parse, its file
 * through Open and a reopen, and its effect on a Poller. The poller tests put a journal on disk,
 * by hand or by letting an earlier poller print, then attach it to a new Poller. That new Poller
 * has no memory of its own, so what it prints or only acknowledges shows what it read from the
 * file. The text must be in place before restarted() attaches it.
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

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// readFile's answer has two layers, and an empty one at either level gives an empty string, so a
// caller cannot tell a failed read from an empty file.
std::string readAll(const std::string& path) {
  auto t = core::os::readFile(path);
  return t && *t ? **t : std::string();
}

// One damaged line voids the whole text: the rows marked true expect no tokens at all, even from
// the good "P a" before the bad line. A last line without its line end is only dropped, so "P a\nP
// b\nP c" gives a and b.
TEST(PrintedJournalText, RecordsReadBack) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> printed;
    std::set<std::string> unfinished;
    bool damaged = false;
  } cases[] = {
      {"printed and failed", "S a\nP a\nS b\nF b\n", {"a"}, {}},
      {"started, never finished", "S a\nP a\nS c\n", {"a"}, {"c"}},
      {"torn last line is ignored", "P a\nP b\nP c", {"a", "b"}, {}},
      {"torn last start is ignored too", "P a\nS", {"a"}, {}},
      {"a printed token twice counts once", "P a\nP a\n", {"a"}, {}},
      {"garbage in the middle", "P a\n\x01\x02 zz\nP b\n", {}, {}, true},
      {"unknown record", "P a\nX b\n", {}, {}, true},
      {"bad escape", "P a%G1\n", {}, {}, true},
  };
  for (const auto& c : cases) {
    // Starts as true so that a parse that never sets the flag fails the rows expecting false.
    bool damaged = true;
    auto got = PrintedJournal::parse(c.text, 500, damaged);
    EXPECT_EQ(damaged, c.damaged) << c.what;
    EXPECT_EQ(std::vector<std::string>(got.printed.begin(), got.printed.end()), c.printed)
        << c.what;
    EXPECT_EQ(got.unfinished, c.unfinished) << c.what;
  }
  // Tokens come from the store: blanks, line ends, % and non-ASCII survive as one line.
  const std::string odd = "tok en\n%41\xC3\xA9\r";
  // The token holds a literal "%41". Were % not escaped itself, reading back would turn it into
  // "A" and the job would no longer match its token.
  std::string line = PrintedJournal::encodeLine('P', odd);
  // The first line end found must be the last character, so the one inside the token was escaped
  // and the record stays a single line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  bool damaged = true;
  auto back = PrintedJournal::parse(line, 500, damaged);
  EXPECT_FALSE(damaged);
  EXPECT_THAT(back.printed, ElementsAre(odd));
}

TEST(PrintedJournalFile, KeepsTheNewestTokensAcrossReopens) {
  testsupport::TempDir dir;
  const std::string path = core::os::joinPath(dir.path(), kJournalFileName);
  PrintedJournal::Contents loaded;
  std::string problem;
  {
    // The inner scope closes this journal before the same path is opened again below.
    auto j = PrintedJournal::Open(path, 500, loaded, problem);
    EXPECT_EQ(problem, "");
    EXPECT_THAT(loaded.printed, IsEmpty());
    // Enough to make the file rewrite itself on the way.
    for (int i = 0; i < 2000; ++i) {
      j->started("t" + std::to_string(i));
      j->printed("t" + std::to_string(i));
    }
    // Has a start record and no end, so it must come back as unfinished although 500 printed
    // tokens are kept beside it.
    j->started("cut-short");
  }
  auto j = PrintedJournal::Open(path, 500, loaded, problem);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(loaded.printed.size(), 500u);
  // Of t0 to t1999 the newest 500 are kept: 2000 - 500 = 1500 is the oldest left.
  EXPECT_EQ(loaded.printed.front(), "t1500");
  EXPECT_EQ(loaded.printed.back(), "t1999");
  EXPECT_EQ(loaded.unfinished, std::set<std::string>{"cut-short"});
  // Opening rewrites the file to what it needs.
  const std::string text = readAll(path);
  // 500 printed tokens plus one unfinished start make 501 lines, against the 4001 events recorded
  // above.
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 501);
}

TEST(PrintedJournalFile, UnusableJournalIsReportedAndLeftOut) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> prepare;
    // Only the start of the text is compared; what follows the open bracket is left unchecked.
    std::string problem;
  } cases[] = {
      {"damaged contents",
       [](const std::string& p) { ASSERT_TRUE(core::os::writeFilePrivate(p, "P a\n\xff\xfe\n")); },
       "its contents are damaged; starting with an empty one"},
      {"a directory where the file should be",
       [](const std::string& p) { std::filesystem::create_directories(p); }, "cannot read it ("},
      {"no place for the rewrite",
       [](const std::string& p) {
         ASSERT_TRUE(core::os::writeFilePrivate(p, "P a\n"));
         // A directory under the rewrite's temporary name makes the rewrite fail while the journal
         // itself can still be read.
         std::filesystem::create_directories(p + ".tmp");
       },
       "cannot write it ("},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory (1, 2, 3), so the obstacles one case leaves behind cannot
    // affect the next.
    const std::string sub = core::os::joinPath(dir.path(), std::to_string(++n));
    ASSERT_TRUE(core::os::mkdirAll(sub));
    const std::string path = core::os::joinPath(sub, kJournalFileName);
    c.prepare(path);
    PrintedJournal::Contents loaded;
    std::string problem;
    auto j = PrintedJournal::Open(path, 500, loaded, problem);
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
  // Stands for an agent start: the new Poller shares the store, the fake and the directory with
  // the one before, but knows earlier jobs only through the journal file.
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
  // tok-1 and tok-2 are in the journal and only acknowledged; tok-3 is printed. With the first
  // poll's two that makes 2 + 3 = 5 acks.
  p->PollOnce(core::Context::background());
  ASSERT_EQ(rec->raw.size(), 3u) << "only tok-3 is new";
  EXPECT_EQ(rec->raw.back().docName, "Kestrovia Order #3");
  auto acks = fake.ackList();
  ASSERT_EQ(acks.size(), 5u);
  for (const auto& a : acks) EXPECT_TRUE(a.success);
  auto s = p->Snapshot();
  // Activity is newest first: entry 0 is tok-3, entry 1 the repeated ack of tok-2.
  EXPECT_EQ(s.RecentActivity[1].Message, "Deduplicated already-printed job and confirmed ACK");
  EXPECT_THAT(s.RecentActivity[0].Message, Not(HasSubstr("printed again")));
}

TEST_F(JournalPoller, JobCutShortByACrashIsPrintedAgainAndSaysSo) {
  configure();
  // tok-1 started and never ended, tok-2 started and failed. Neither counts as printed, so both
  // print below, but only tok-1 may have left a cut ticket.
  ASSERT_TRUE(core::os::writeFilePrivate(journalPath(), "S tok-1\nP tok-0\nS tok-2\nF tok-2\n"));
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = restarted(rec);
  fake.answer(withJobs(2));
  p->PollOnce(core::Context::background());
  ASSERT_EQ(rec->raw.size(), 2u);
  auto s = p->Snapshot();
  ASSERT_EQ(s.RecentActivity.size(), 2u);
  EXPECT_THAT(s.RecentActivity[1].Message,
              HasSubstr("(printed again: the agent stopped while printing it before; that ticket "
                        "may be cut)"));
  EXPECT_THAT(s.RecentActivity[0].Message, Not(HasSubstr("printed again")));
}

TEST_F(JournalPoller, BrokenJournalIsReportedOnceAndPrintingGoesOn) {
  configure();
  // The length is given because the text begins with zero bytes; without it the string would end
  // at the first one and the file would be empty, not damaged.
  ASSERT_TRUE(core::os::writeFilePrivate(journalPath(), std::string("\0\0\0garbage\n", 11)));
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = restarted(rec);
  fake.answer(withJobs(2));
  p->PollOnce(core::Context::background());
  EXPECT_EQ(rec->raw.size(), 2u);
  auto s = p->Snapshot();
  int warnings = 0;
  for (const auto& e : s.RecentActivity)
    if (e.Message.starts_with("Printed-jobs journal ")) ++warnings;
  EXPECT_EQ(warnings, 1);
  // The journal was started afresh and works from here.
  auto again = restarted(rec);
  // The same two jobs again: the count stays at 2 because the first poller recorded them in the
  // fresh journal and this one read them back.
  fake.answer(withJobs(2));
  again->PollOnce(core::Context::background());
  EXPECT_EQ(rec->raw.size(), 2u);
}

}  // namespace
}  // namespace poller
