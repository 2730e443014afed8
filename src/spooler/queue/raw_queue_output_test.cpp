#include "spooler/queue/raw_queue_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "spooler/queue/printer_list.h"
#include "tests/support/time_scale.h"

namespace spooler {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records every call; fails the one named in failAt with "boom" (the system's error).
struct CallLog {
  std::vector<std::string> calls;
  std::string docName, datatype, printer;
  std::string written;
};

class FakeQueue : public PrintQueue {
 public:
  FakeQueue(CallLog& log, std::string failAt, int64_t takeAtMost)
      : log_(log), failAt_(std::move(failAt)), takeAtMost_(takeAtMost) {}
  const CallNames& callNames() const override {
    static const CallNames n{"OpenPrinterW", "StartDocPrinterW", "StartPagePrinter", "WritePrinter",
                             "cupsFinishDocument"};
    return n;
  }
  core::Result<void> open(const std::u16string& name) override {
    log_.printer = core::utf16ToUtf8(name);
    return step("open");
  }
  core::Result<void> startDoc(const std::u16string& doc, const std::u16string& type) override {
    log_.docName = core::utf16ToUtf8(doc);
    log_.datatype = core::utf16ToUtf8(type);
    return step("startDoc");
  }
  core::Result<void> startPage() override { return step("startPage"); }
  core::Result<uint32_t> write(std::string_view data) override {
    if (auto r = step("write"); !r) return core::fail(r.error());
    size_t n = takeAtMost_ >= 0 ? std::min<size_t>(data.size(), takeAtMost_) : data.size();
    log_.written.assign(data.substr(0, n));
    return static_cast<uint32_t>(n);
  }
  core::Result<void> finish() override { return step("finish"); }
  int jobId() const override { return 7; }
  void endPage() override { log_.calls.push_back("endPage"); }
  void endDoc() override { log_.calls.push_back("endDoc"); }
  void close() override { log_.calls.push_back("close"); }

 private:
  core::Result<void> step(const std::string& name) {
    log_.calls.push_back(name);
    if (name == failAt_) return core::fail("boom");
    return {};
  }
  CallLog& log_;
  std::string failAt_;
  int64_t takeAtMost_;
};

PrintQueueFactory fake(CallLog& log, std::string failAt = "", int64_t takeAtMost = -1) {
  return
      [&log, failAt, takeAtMost] { return std::make_unique<FakeQueue>(log, failAt, takeAtMost); };
}

// What the print system says about the printer and the job, as scripted.
struct FakeWatch : QueueWatch {
  std::string problem;
  std::vector<QueueJobState> states;  // one per look; the last one repeats
  std::vector<int> asked;
  std::string printerProblem(const std::string&) override { return problem; }
  QueueJobState jobState(const std::string&, int jobId) override {
    asked.push_back(jobId);
    if (states.empty()) return {.finished = true};
    QueueJobState s = states.front();
    if (states.size() > 1) states.erase(states.begin());
    return s;
  }
};

TEST(WindowsRawWrite, QueueStateDecidesTheOutcome) {
  const QueueJobState queued{}, done{.finished = true};
  struct Case {
    const char* what;
    std::string problem;
    std::vector<QueueJobState> states;
    std::string err;  // empty: printed
    bool submitted = true;
  } cases[] = {
      {"off-line printer gets nothing", "printer is off-line", {}, "printer is off-line", false},
      {"paused printer gets nothing", "printer is paused", {}, "printer is paused", false},
      {"printed at once", "", {done}, ""},
      {"printed after a while", "", {queued, queued, done}, ""},
      {"still queued at the bound counts as printed", "", {queued}, ""},
      {"aborted by the queue", "", {queued, {.failure = "print job aborted"}}, "print job aborted"},
      {"printer went off-line with the job",
       "",
       {{.failure = "printer is off-line"}},
       "printer is off-line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallLog log;
    FakeWatch watch;
    watch.problem = c.problem;
    watch.states = c.states;
    WindowsRawSpooler out("Q", fake(log), &watch,
                          {.bound = testsupport::scaled(std::chrono::milliseconds(200)),
                           .every = std::chrono::milliseconds(5)});
    auto r = out.WriteRaw("doc", "x");
    if (c.err.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.err);
    }
    EXPECT_EQ(!log.calls.empty(), c.submitted);
    if (c.submitted) {
      ASSERT_FALSE(watch.asked.empty());
      EXPECT_EQ(watch.asked[0], 7) << "the job the queue numbered";
    } else {
      EXPECT_THAT(watch.asked, IsEmpty());
    }
  }
}

TEST(WindowsRawWrite, CleanUpOrderOnEveryWayOut) {
  struct Case {
    std::string failAt;
    int64_t takeAtMost;
    std::string err;
    std::vector<std::string> calls;
  } cases[] = {
      {"",
       -1,
       "",
       {"open", "startDoc", "startPage", "write", "finish", "endPage", "endDoc", "close"}},
      {"open", -1, "OpenPrinterW(\"Receipt \\\"1\\\"\") failed: boom", {"open"}},
      {"startDoc", -1, "StartDocPrinterW failed: boom", {"open", "startDoc", "close"}},
      {"startPage",
       -1,
       "StartPagePrinter failed: boom",
       {"open", "startDoc", "startPage", "endDoc", "close"}},
      {"write",
       -1,
       "WritePrinter failed: boom",
       {"open", "startDoc", "startPage", "write", "endPage", "endDoc", "close"}},
      // A queue that refuses the finished job has printed nothing: that is a failure.
      {"finish",
       -1,
       "cupsFinishDocument failed: boom",
       {"open", "startDoc", "startPage", "write", "finish", "endPage", "endDoc", "close"}},
      // A short write still ends the page and the document normally.
      {"",
       512,
       "WritePrinter wrote 512 of 1024 bytes",
       {"open", "startDoc", "startPage", "write", "endPage", "endDoc", "close"}},
  };
  const std::string data(1024, '\x1b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt + "/" + std::to_string(c.takeAtMost));
    CallLog log;
    FakeWatch healthy;  // the fake queue's job numbers mean nothing to the real print system
    WindowsRawSpooler out("Receipt \"1\"", fake(log, c.failAt, c.takeAtMost), &healthy);
    auto r = out.WriteRaw("Order 1001", data);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(log.written == data);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.err);
      if (c.takeAtMost < 0) {
        ASSERT_TRUE(r.error().cause);
        EXPECT_EQ(r.error().cause->message, "boom");
      }
    }
    EXPECT_THAT(log.calls, ElementsAreArray(c.calls));
  }
}

TEST(WindowsRawWrite, DocumentNamesAndDatatype) {
  struct Case {
    std::string given, shown;
  } cases[] = {
      {"", "Kestrovia Receipt"},
      {"   ", "   "},  // only an empty name is replaced
      {"Order #1001 – Küche", "Order #1001 – Küche"},
  };
  for (const auto& c : cases) {
    CallLog log;
    FakeWatch healthy;
    WindowsRawSpooler out("Q", fake(log), &healthy);
    ASSERT_TRUE(out.WriteRaw(c.given, "x"));
    EXPECT_EQ(log.docName, c.shown);
    EXPECT_EQ(log.datatype, "RAW");
    EXPECT_EQ(log.printer, "Q");
  }
}

TEST(WindowsRawWrite, EmptyDataOpensNothing) {
  CallLog log;
  WindowsRawSpooler out("Q", fake(log, "open"));
  EXPECT_TRUE(out.WriteRaw("doc", ""));
  EXPECT_THAT(log.calls, IsEmpty());
}

TEST(WindowsRawWrite, NamesThatCannotBeConverted) {
  CallLog log;
  WindowsRawSpooler badPrinter(std::string("Rec\0ipt", 7), fake(log));
  auto r = badPrinter.WriteRaw("doc", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid printer name: invalid argument");
  EXPECT_THAT(log.calls, IsEmpty());

  // A document name with a NUL fails unchanged, after the printer was opened and closed.
  WindowsRawSpooler out("Q", fake(log));
  r = out.WriteRaw(std::string("do\0c", 4), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid argument");
  EXPECT_THAT(log.calls, ElementsAre("open", "close"));
}

TEST(Utf16PtrToString, Cases) {
  EXPECT_EQ(utf16PtrToString(nullptr), "");
  struct Case {
    std::u16string in;
    std::string want;
  } cases[] = {
      {u"", ""},
      {u"EPSON TM-T20III Receipt", "EPSON TM-T20III Receipt"},
      {u"Küchendrucker 厨房", "Küchendrucker 厨房"},
      {u"Printer \U0001F5A8", "Printer \U0001F5A8"},  // surrogate pair combined
      {std::u16string(u"A") + char16_t(0xD800) + u"B", "A\uFFFDB"},
      {std::u16string(1, char16_t(0xDC00)), "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16PtrToString(c.in.c_str()), c.want);

  // At most 1024 units are read when no terminator comes first.
  std::u16string longName(1030, u'x');
  longName.push_back(0);
  std::u16string exact(1024, u'y');
  exact.push_back(0);
  EXPECT_EQ(utf16PtrToString(longName.c_str()), std::string(1024, 'x'));
  EXPECT_EQ(utf16PtrToString(exact.c_str()), std::string(1024, 'y'));
}

}  // namespace
}  // namespace spooler
