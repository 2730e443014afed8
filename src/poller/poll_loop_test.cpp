#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/os.h"
#include "poller/error_kind.h"
#include "poller/poller.h"
#include "poller/protocol.h"
#include "tests/support/poller_fixture.h"
#include "tests/support/time_scale.h"

namespace poller {
namespace {

using std::chrono::seconds;

TEST_F(PollerFixture, UnconfiguredMakesNoRequestAndChecksEveryFiveSeconds) {
  auto p = makePoller();
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(5));
  EXPECT_EQ(fake.pollCount(), 0);
  EXPECT_EQ(p->Snapshot().State, "unconfigured");

  // An error while paired, then unpaired: the error is forgotten.
  configure();
  fake.answer(core::fail("poll request failed: earlier"));
  p->PollOnce(core::Context::background());
  ASSERT_EQ(p->Snapshot().ConsecutiveErrors, 1);
  config::Config c = store->Get();
  c.AuthToken.clear();
  ASSERT_TRUE(store->Update(c));
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(5));
  EXPECT_EQ(fake.pollCount(), 1) << "no request while unconfigured";

  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "unconfigured");
  EXPECT_EQ(s.NextRetrySec, 5);
  EXPECT_EQ(s.ConsecutiveErrors, 0);
  EXPECT_EQ(s.LastError, "");

  // Coming back from unconfigured is not a restored connection.
  configure();
  p->PollOnce(core::Context::background());
  for (const auto& e : p->Snapshot().RecentActivity)
    EXPECT_THAT(e.Message, ::testing::Not(::testing::StartsWith("Connection restored")));
}

// Paired before a printer was chosen: no poll (it would hand out jobs that can only fail);
// the status asks for a printer and the jobs wait at the store.
TEST_F(PollerFixture, NoPollWhileNoOutputCanBeMade) {
  configure();
  auto setMode = [&](const char* mode) {
    config::Config c = store->Get();
    c.OutputMode = mode;
    c.LANHost.clear();
    c.WindowsPrinterName.clear();
    ASSERT_TRUE(store->Update(c));
  };
  for (const char* mode : {config::kModeLAN, config::kModeGDI, config::kModeRaw}) {
    SCOPED_TRACE(mode);
    FakeStore st;
    setMode(config::kModePreview);
    auto p = Poller::newWithCalls(store.get(), st.calls());  // the real output factory
    st.answer(core::fail("poll request failed: earlier"));
    p->PollOnce(core::Context::background());
    ASSERT_EQ(p->Snapshot().ConsecutiveErrors, 1);

    setMode(mode);
    st.answer(withJobs(2));
    EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(5));
    EXPECT_EQ(st.pollCount(), 1) << "no poll without an output";
    StatusSnapshot s = p->Snapshot();
    EXPECT_EQ(s.State, "unconfigured");
    EXPECT_THAT(s.LastError, ::testing::StartsWith("choose a printer: "));
    EXPECT_EQ(s.ConsecutiveErrors, 0);
    EXPECT_EQ(s.NextRetrySec, 5);
    EXPECT_TRUE(st.ackList().empty());

    // Choosing the printer is enough: the next poll fetches the waiting jobs and prints.
    setMode(config::kModePreview);
    p->PollOnce(core::Context::background());
    EXPECT_EQ(st.pollCount(), 2);
    EXPECT_EQ(p->Snapshot().State, "connected");
    EXPECT_EQ(p->Snapshot().LastError, "");
    EXPECT_EQ(st.ackList().size(), 2u);
  }
  EXPECT_EQ(Poller::newWithCalls(store.get(), fake.calls())->Snapshot().State, "starting");
}

TEST_F(PollerFixture, StoreIntervalIsObeyedOnlyWithinTwoToSixty) {
  // 7 differs from each value the store sends below, so the returned wait shows which side won.
  // Both bounds are inclusive: 2 and 60 are obeyed, 1 and 61 fall back to 7.
  configure(7);
  auto p = makePoller();
  const struct {
    int64_t storeSec;
    int64_t wait;
  } rows[] = {{0, 7}, {1, 7}, {2, 2}, {30, 30}, {60, 60}, {61, 7}, {-5, 7}};
  for (const auto& r : rows) {
    fake.answer(withJobs(0, r.storeSec));
    EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(r.wait)) << r.storeSec;
    // Stays 7 even when the store's 30 is obeyed, because recordHeartbeat is handed the configured
    // interval only.
    EXPECT_EQ(p->Snapshot().NextRetrySec, 7) << "status shows the configured interval";
  }
}

TEST_F(PollerFixture, FullBatchPollsAgainAtOnce) {
  configure(7);
  auto p = makePoller();
  // Five jobs are a full batch, so the store's 20 seconds are skipped; the four below are not, and
  // wait them.
  fake.answer(withJobs(5, 20));
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(0));
  fake.answer(withJobs(4, 20));
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(20));
  // The second batch repeats tok-1 to tok-4, which are acknowledged again without printing: 5 + 4
  // = 9.
  EXPECT_EQ(fake.ackList().size(), 9u);
}

// A full batch earns the immediate re-poll only when it printed something; otherwise a
// refusing printer or a store handing out printed jobs again is polled at the normal pace.
TEST_F(PollerFixture, FullBatchThatPrintedNothingWaitsTheInterval) {
  configure(7);
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  fake.answer(withJobs(5, 20));
  // Fills the dedupe memory that the rows below rely on; they share this poller, so their tokens
  // must be new wherever a row needs a job to reach the printer.
  ASSERT_EQ(p->PollOnce(core::Context::background()), seconds(0));  // prints tok-1..5

  struct Row {
    const char* what;
    std::function<PollResponse()> batch;
    bool printerFails;
    int64_t wait;
  } rows[] = {
      {"all five already printed (re-acks)", [] { return withJobs(5, 20); }, false, 20},
      {"every job fails",
       [] {
         PollResponse r = withJobs(0, 20);
         for (int i = 0; i < 5; ++i) r.Jobs.push_back(job("new-" + std::to_string(i)));
         return r;
       },
       true, 20},
      {"failures and re-acks mixed",
       [] {
         // tok-1 to tok-3 are re-acks and the two others fail, so nothing is printed. The store's
         // interval of 0 is out of range, which leaves the configured 7.
         PollResponse r = withJobs(3, 0);
         r.Jobs.push_back(job("other-1"));
         r.Jobs.push_back(job("other-2"));
         return r;
       },
       true, 7},
      {"one of five prints",
       [] {
         // Four re-acks and one new job: a single print is enough to earn the immediate re-poll.
         PollResponse r = withJobs(4, 20);
         r.Jobs.push_back(job("fresh"));
         return r;
       },
       false, 0},
  };
  for (const auto& r : rows) {
    {
      // The recorder's own mutex guards failWith, which its writes read.
      std::lock_guard lk(rec->mu);
      if (r.printerFails)
        rec->failWith = "printer reports: paper out";
      else
        rec->failWith.reset();
    }
    fake.answer(r.batch());
    EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(r.wait)) << r.what;
  }
}

TEST_F(PollerFixture, LongErrorTextsAreCutInStatusActivityAndLog) {
  configure(5);
  auto p = makePoller();
  // An error page of 4 MiB, as a broken server might send in place of JSON.
  const std::string page = "poll HTTP 500: " + std::string(4 << 20, 'x');
  fake.answer(core::fail(page));
  p->PollOnce(core::Context::background());
  StatusSnapshot s = p->Snapshot();
  EXPECT_LE(s.LastError.size(), kMessageLimit);
  EXPECT_THAT(s.LastError, ::testing::StartsWith("poll HTTP 500: xxx"));
  // The ellipsis is part of the limit. It takes three bytes in UTF-8, and size() counts bytes.
  EXPECT_THAT(s.LastError, ::testing::EndsWith("x\u2026"));
  ASSERT_EQ(s.RecentActivity.size(), 1u);
  // The limit holds for the whole entry, including the "Poll error #1" prefix put before the error
  // text.
  EXPECT_LE(s.RecentActivity[0].Message.size(), kMessageLimit);
  EXPECT_THAT(s.RecentActivity[0].Message, ::testing::StartsWith("Poll error #1 (retry in 5s): "));
  EXPECT_THAT(s.RecentActivity[0].Message, ::testing::EndsWith("\u2026"));
}

TEST_F(PollerFixture, FailedPollReturnsTheBackoffAndKeepsTheLastPrinterName) {
  configure(5);
  auto p = makePoller();
  fake.answer(withJobs(0));
  p->PollOnce(core::Context::background());
  fake.answer(core::fail("poll HTTP 401: {\"code\":\"kestrovia_unauthorized\"}"));
  fake.answer(core::fail("poll HTTP 401: {\"code\":\"kestrovia_unauthorized\"}"));
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(5));
  EXPECT_EQ(p->PollOnce(core::Context::background()), seconds(10));
  StatusSnapshot s = p->Snapshot();
  EXPECT_EQ(s.State, "reconnecting");
  EXPECT_EQ(s.PrinterName, "Front desk");
  EXPECT_EQ(s.LastError, "poll HTTP 401: {\"code\":\"kestrovia_unauthorized\"}");
  EXPECT_EQ(s.ErrorKind, kErrorTokenRefused);
  EXPECT_NE(s.LastHeartbeatUTC, "");
}

TEST_F(PollerFixture, OneOutputPerPollSharedByItsJobs) {
  configure();
  int built = 0;
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = Poller::newWithCalls(store.get(), fake.calls(),
                                [&](config::Config) -> core::Result<spooler::SpoolerPtr> {
                                  ++built;
                                  return spooler::SpoolerPtr(rec);
                                });
  fake.answer(withJobs(3));
  p->PollOnce(core::Context::background());
  // Three jobs, one output: the factory runs once per poll and not once per job.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(rec->raw.size(), 3u);
  fake.answer(withJobs(0));
  p->PollOnce(core::Context::background());
  // Built before asking for jobs: without an output the poll is not made at all.
  EXPECT_EQ(built, 2) << "one output per poll";
}

TEST_F(PollerFixture, CancelledPollLeavesTheRestOfTheBatch) {
  configure();
  auto [ctx, cancel] = core::withCancel(core::Context::background());
  fake.answer(withJobs(4));
  // The store's answer arrives, then shutdown begins while the first job prints.
  struct CancelOnWrite : RecordingSpooler {
    core::CancelFunc cancel;
    core::Result<void> WriteRaw(const std::string& n, std::string_view d) override {
      // Cancels before the write is recorded. The write still completes, because jobs run under a
      // context that the stop does not reach.
      cancel();
      return RecordingSpooler::WriteRaw(n, d);
    }
  };
  auto cw = std::make_shared<CancelOnWrite>();
  cw->cancel = cancel;
  auto p = makePoller(cw);
  // Zero here does not mean an immediate re-poll: Run looks at the context before it looks at the
  // wait.
  EXPECT_EQ(p->PollOnce(ctx), seconds(0));
  EXPECT_EQ(cw->raw.size(), 1u);
}

// Runs the loop on its own thread until the test ends.
class LoopRunner {
 public:
  explicit LoopRunner(std::shared_ptr<Poller> p) : p_(std::move(p)) {
    auto [ctx, cancel] = core::withCancel(core::Context::background());
    cancel_ = cancel;
    // The thread holds its own copies of the poller pointer and the context, so both last as long
    // as the loop does.
    t_ = std::thread([p = p_, ctx] { p->Run(ctx); });
  }
  // Also covers a test that leaves early through a failed ASSERT: destroying a thread that was not
  // joined would end the whole program.
  ~LoopRunner() { stop(); }
  // Cancel comes before join, or the join would wait for a loop nobody told to end. May be called
  // twice: the destructor calls it again after a test did, and joinable() is false by then.
  void stop() {
    cancel_();
    if (t_.joinable()) t_.join();
  }

 private:
  std::shared_ptr<Poller> p_;
  core::CancelFunc cancel_;
  std::thread t_;
};

// Waits (generously) until the fake store has seen n polls.
bool waitForPolls(FakeStore& fake, int n) {
  return testsupport::eventually([&] { return fake.pollCount() >= n; });
}

TEST_F(PollerFixture, WakeEndsTheWaitAndRunStopsOnCancel) {
  // 60 seconds is far longer than waitForPolls waits, so only the wake can bring the second poll
  // in time.
  configure(60);
  auto p = makePoller();
  LoopRunner loop(p);
  ASSERT_TRUE(waitForPolls(fake, 1));
  // May come before the loop has begun its wait; the wake is then kept and ends that wait at once.
  p->Wake();
  ASSERT_TRUE(waitForPolls(fake, 2)) << "a wake during the 60 s wait starts the next poll";
  loop.stop();  // returns although the loop is in a 60 s wait
  EXPECT_EQ(fake.pollCount(), 2);
}

TEST_F(PollerFixture, RunPausesAfterAFullBatchThatOnlyFailed) {
  configure(2);
  auto rec = std::make_shared<RecordingSpooler>();
  rec->failWith = "connect 127.0.0.1:9100 failed: Connection refused";
  auto p = makePoller(rec);
  // Each poll's start, and the acks sent before the second one.
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> polledAt;
  size_t acksBeforeSecond = 0;
  fake.onPoll = [&](int n) {
    std::lock_guard lk(mu);
    polledAt.push_back(std::chrono::steady_clock::now());
    if (n == 2) acksBeforeSecond = fake.ackList().size();
    fake.answer(withJobs(5));  // the same five, again and again
  };
  LoopRunner loop(p);
  ASSERT_TRUE(waitForPolls(fake, 2));
  loop.stop();
  std::lock_guard lk(mu);
  EXPECT_GE(polledAt[1] - polledAt[0], std::chrono::seconds(2)) << "the 2 s interval came first";
  EXPECT_EQ(acksBeforeSecond, 5u);
}

// A stop request while a job prints: that job finishes and is acked, no further one starts,
// and WaitStopped tells whether the loop ended within its bound.
TEST_F(PollerFixture, StopLetsTheJobInHandFinishAndBeAcked) {
  configure(2);
  struct SlowSpooler : RecordingSpooler {
    std::mutex gate;
    std::condition_variable cv;
    bool writing = false, release = false;
    core::Result<void> WriteRaw(const std::string& n, std::string_view d) override {
      std::unique_lock lk(gate);
      writing = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
      lk.unlock();
      return RecordingSpooler::WriteRaw(n, d);
    }
    void waitWriting() {
      std::unique_lock lk(gate);
      cv.wait(lk, [&] { return writing; });
    }
    void finish() {
      std::lock_guard lk(gate);
      release = true;
      cv.notify_all();
    }
  };
  auto slow = std::make_shared<SlowSpooler>();
  auto p = makePoller(slow);
  const std::string journal = core::os::joinPath(dir.path(), kJournalFileName);
  p->AttachJournal(journal);
  fake.answer(withJobs(5));
  auto [ctx, cancel] = core::withCancel(core::Context::background());
  std::thread loop([p = p, ctx = ctx] { p->Run(ctx); });
  slow->waitWriting();
  cancel();  // the shutdown trigger, mid-write
  EXPECT_FALSE(p->WaitStopped(std::chrono::milliseconds(100))) << "the job is still printing";
  // Given up on: the journal says so, for the restart's reprint to tell.
  auto given = PrintedJournal::parse(core::os::readFile(journal)->value_or(""), 500);
  EXPECT_EQ(given.cutByStop, std::set<std::string>{"tok-1"});
  slow->finish();
  EXPECT_TRUE(p->WaitStopped(testsupport::scaled(std::chrono::seconds(10))));
  loop.join();
  // It printed after all: that outcome wins over the cut.
  auto after = PrintedJournal::parse(core::os::readFile(journal)->value_or(""), 500);
  EXPECT_THAT(after.printed, ::testing::ElementsAre("tok-1"));
  EXPECT_THAT(after.unfinished, ::testing::IsEmpty());
  EXPECT_EQ(slow->raw.size(), 1u) << "no new job after the stop";
  auto acks = fake.ackList();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].token, "tok-1");
  EXPECT_TRUE(acks[0].success);
  EXPECT_FALSE(acks[0].cancelled) << "the ack is sent although the stop was requested";
}

TEST_F(PollerFixture, WakesDuringAPollKeepOneSlot) {
  configure(60);
  auto p = makePoller();
  // Runs inside the first poll, before the loop waits, so the wakes have to be remembered to have
  // an effect.
  fake.onPoll = [&](int n) {
    if (n == 1)
      for (int i = 0; i < 3; ++i) p->Wake();  // one is kept, the others dropped
  };
  LoopRunner loop(p);
  ASSERT_TRUE(waitForPolls(fake, 2)) << "the pending wake ends the wait after the poll";
  // Gives a wrongly queued wake time to cause a third poll; the 60 second interval cannot cause
  // one in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  loop.stop();
  EXPECT_EQ(fake.pollCount(), 2) << "extra wakes were not queued";
}

// Readers and configuration writers race the loop the way the web UI and the tray do; run
// under a thread sanitizer this is where a lock-order or data-race fault shows.
TEST_F(PollerFixture, SnapshotsWakesAndTestPrintsRunBesideTheLoop) {
  configure(2);
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs / 5; ++i) {
    PollResponse r = withJobs(0);
    // The numbers run from t0 (0 * 5 + 0) to t199 (39 * 5 + 4) without repeats, so no job is
    // deduplicated and each of the 40 full batches leads straight to the next poll.
    for (int k = 0; k < 5; ++k) r.Jobs.push_back(job("t" + std::to_string(i * 5 + k)));
    fake.answer(r);
  }
  auto rec = std::make_shared<RecordingSpooler>();
  auto p = makePoller(rec);
  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  others.emplace_back([&] {
    while (!stop) (void)toJSON(p->Snapshot()).dump();
  });
  others.emplace_back([&] {
    while (!stop) {
      p->Wake();
      (void)p->PrintLocalTestPage();
    }
  });
  others.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      config::Config c = store->Get();
      // The last part of the address runs from 1 to 200, so the stored configuration keeps
      // changing while the loop reads it.
      c.LANHost = "127.0.0." + std::to_string(1 + i % 200);
      (void)store->Update(c);
    }
  });
  {
    LoopRunner loop(p);
    // One poll more than there are batches: the loop finishes a batch before it asks again, so the
    // 41st poll proves that the 40th batch is done.
    ASSERT_TRUE(waitForPolls(fake, kJobs / 5 + 1));
  }
  // Set only after the loop has been joined, so the other threads compete with it for its whole
  // run.
  stop = true;
  for (auto& t : others) t.join();
  StatusSnapshot s = p->Snapshot();
  // Exactly the store's jobs: the local test pages printed meanwhile add neither to this total nor
  // to the acks.
  EXPECT_EQ(s.TotalPrinted, kJobs);
  EXPECT_EQ(s.State, "connected");
  EXPECT_EQ(fake.ackList().size(), static_cast<size_t>(kJobs));
}

}  // namespace
}  // namespace poller
