#include "spooler/lan/tcp9100.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string_view>

#include "core/text.h"
#include "spooler/lan/printer_status.h"
#include "spooler/lan/socket.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/requirement.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/time_scale.h"

namespace spooler {
namespace {

using ::testing::EndsWith;
using testing::LoopbackListener;
using testing::PeerConn;
using testing::PrinterScript;
using testing::ScriptedPrinter;
using Mode = PrinterScript::Mode;
using ::testing::StartsWith;
using testsupport::scaled;

std::unique_ptr<LoopbackListener> listen127(const std::string& ip = "127.0.0.1") {
  auto l = LoopbackListener::open(ip);
  EXPECT_TRUE(l) << l.error().message;
  return l ? std::move(*l) : nullptr;
}

std::string allByteValues(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

// Quick waits so that the keep-open and no-answer cases stay short; stretched on a busy
// machine, where the printer's thread may answer late.
const TCPWaits kQuick{.status = scaled(std::chrono::milliseconds(300)),
                      .close = scaled(std::chrono::milliseconds(400)),
                      .job = std::chrono::minutes(1)};

TEST(AddressForming, HostAndPort) {
  struct Case {
    std::string host;
    int64_t port;
    std::string want;
  } cases[] = {
      {"192.168.1.50", 9100, "192.168.1.50:9100"},
      {"printer.local", 9101, "printer.local:9101"},
      {"fe80::10", 9100, "[fe80::10]:9100"},
      {"::1", 65535, "[::1]:65535"},
      // A host that already carries a port counts as an IPv6 literal (and will not connect).
      {"192.168.1.50:9100", 9100, "[192.168.1.50:9100]:9100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinHostPort(c.host, c.port), c.want);
    auto back = splitHostPort(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->first, c.host);
    EXPECT_EQ(back->second, std::to_string(c.port));
  }
  EXPECT_FALSE(splitHostPort("127.0.0.1"));
  EXPECT_FALSE(splitHostPort("[::1]"));
}

TEST(TCPSpoolerWrite, SinkReceivesExactBytes) {
  auto sink = listen127();
  ASSERT_TRUE(sink);
  // Larger than the socket buffers, so the write loop has to go round more than once.
  const std::string job = allByteValues(4 << 20);
  auto got = std::async(std::launch::async,
                        [&] { return sink->acceptAndReadAll(scaled(std::chrono::seconds(20))); });
  TCPSpooler out("127.0.0.1", sink->port(), scaled(std::chrono::seconds(8)));
  auto r = out.WriteRaw("doc", job);
  ASSERT_TRUE(r) << r.error().message;
  auto bytes = got.get();
  ASSERT_TRUE(bytes) << bytes.error().message;
  // The printer is asked its status first (it does not answer here).
  EXPECT_EQ(bytes->size(), kStatusQuery.size() + job.size());
  EXPECT_TRUE(*bytes == std::string(kStatusQuery) + job);  // no gtest diff of 4 MiB
}

TEST(TCPSpoolerWrite, ToIPv6Loopback) {
  // ::1 is formed as [::1]:port; skipped where the machine has no IPv6 loopback.
  auto probe = dialTCP("[::1]:1", std::chrono::milliseconds(500));
  KV_REQUIRE(probe || probe.error().message.find("lookup") != 0) << "no IPv6 loopback";
  auto out = NewTCPSpooler("::1", 1);
  auto r = out->WriteRaw("doc", "x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("connect [::1]:1 failed: "));
}

TEST(TCPSpoolerWrite, EmptyDataConnectsAndSucceeds) {
  auto sink = listen127();
  ASSERT_TRUE(sink);
  // The sink reads only afterwards: the quick close wait ends the write.
  TCPSpooler out("127.0.0.1", sink->port(), scaled(std::chrono::seconds(8)), kQuick);
  auto r = out.WriteRaw("", "");
  ASSERT_TRUE(r) << r.error().message;
  // The connection was made and closed again, carrying only the status query.
  auto bytes = sink->acceptAndReadAll(scaled(std::chrono::seconds(5)));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, kStatusQuery);
}

TEST(TCPSpoolerWrite, RefusedConnect) {
  int port;
  {
    auto l = listen127();
    ASSERT_TRUE(l);
    port = l->port();
  }  // closed: nothing listens there now
  TCPSpooler out("127.0.0.1", port, std::chrono::seconds(8));
  auto r = out.WriteRaw("doc", "data");
  ASSERT_FALSE(r);
  const std::string lead = "connect 127.0.0.1:" + std::to_string(port) + " failed";
  EXPECT_THAT(r.error().message, StartsWith(lead + ": "));
  ASSERT_TRUE(r.error().cause);
  EXPECT_FALSE(r.error().cause->message.empty());
}

TEST(TCPSpoolerWrite, HostWithPortDoesNotConnect) {
  TCPSpooler out("127.0.0.1:9100", 9100, std::chrono::seconds(2));
  auto r = out.WriteRaw("doc", "data");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("connect [127.0.0.1:9100]:9100 failed: "));
}

TEST(TCPSpoolerWrite, SinkThatNeverReadsFailsAtTheDeadline) {
  // The kernel completes the handshake and fills the buffers; nobody ever reads.
  auto sink = listen127();
  ASSERT_TRUE(sink);
  const std::string job(64 << 20, 'x');
  TCPSpooler out("127.0.0.1", sink->port(), scaled(std::chrono::milliseconds(300)));
  auto r = out.WriteRaw("doc", job);
  ASSERT_FALSE(r);
  const std::string address = "127.0.0.1:" + std::to_string(sink->port());
  const std::string& msg = r.error().message;
  const std::string lead = "write to " + address + " failed after ";
  const std::string tail = "/" + std::to_string(job.size()) + " bytes: i/o timeout";
  ASSERT_THAT(msg, StartsWith(lead));
  ASSERT_THAT(msg, EndsWith(tail));
  const std::string count = msg.substr(lead.size(), msg.size() - lead.size() - tail.size());
  ASSERT_FALSE(count.empty());
  ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << count;
  // Some bytes went into the socket buffers before the deadline, but not all of them.
  EXPECT_GT(std::stoull(count), 0u);
  EXPECT_LT(std::stoull(count), job.size());
  ASSERT_TRUE(r.error().cause);
  EXPECT_EQ(r.error().cause->message, "i/o timeout");
}

// A connection the agent abandons (it dies, or its stop gives up: the system closes the
// socket either way) resets, so the printer drops the rest of a cut ticket; one whose job was
// delivered ends normally.
TEST(TCPConnClose, OnlyADeliveredJobEndsNormally) {
  for (bool delivered : {false, true}) {
    SCOPED_TRACE(delivered ? "delivered" : "abandoned");
    auto sink = listen127();
    ASSERT_TRUE(sink);
    auto conn = dialTCP("127.0.0.1:" + std::to_string(sink->port()), std::chrono::seconds(5));
    ASSERT_TRUE(conn) << conn.error().message;
    auto peer = sink->accept(std::chrono::seconds(5));
    ASSERT_TRUE(peer);
    (*conn)->setWriteDeadline(core::Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE((*conn)->write("half a ticket"));
    if (delivered) (*conn)->keepUnsentOnClose();
    conn->reset();
    std::string got;
    PeerConn::Got g;
    do {
      g = peer->recv(4096, std::chrono::seconds(10));
      got += g.data;
    } while (!g.eof && !g.failed && !g.timedOut);
    EXPECT_FALSE(g.timedOut);
    // Wine's sockets show the peer's reset as a plain close; the process tests show the reset
    // to a native printer.
    if (!delivered && testing::runningUnderWine()) continue;
    EXPECT_EQ(g.eof, delivered);
    EXPECT_EQ(g.failed, !delivered) << "a reset, not the end of the stream";
    if (delivered) {
      EXPECT_EQ(got, "half a ticket");
    }
  }
}

std::unique_ptr<ScriptedPrinter> printer(PrinterScript script) {
  auto p = ScriptedPrinter::start(std::move(script));
  EXPECT_TRUE(p) << p.error().message;
  return p ? std::move(*p) : nullptr;
}

std::string statusBytes(unsigned char printer, unsigned char cause, unsigned char paper) {
  return std::string{static_cast<char>(printer), static_cast<char>(cause),
                     static_cast<char>(paper)};
}

// Each printer behaviour and what the LAN output makes of it.
TEST(TCPSpoolerDelivery, OutcomeFollowsWhatThePrinterDid) {
  const std::string ready = statusBytes(0x12, 0x12, 0x12);
  constexpr size_t kBig = 4 << 20;  // far beyond both sides' socket buffers
  // The messages are views: with nothing after the script that can throw, GCC 12 no longer
  // warns that a half-built row's script may be destroyed uninitialised.
  struct Case {
    const char* what;
    PrinterScript script;
    std::string_view want;         // empty: printed
    std::string_view alsoOk = "";  // another acceptable message (what Wine's sockets produce)
    bool wineCannotTell = false;
    size_t jobSize = 300;
  } cases[] = {
      {"takes everything and closes", {.mode = Mode::TakeAll, .statusAnswer = ready}, ""},
      // Under Wine the fixture's linger-zero close is often a plain close.
      {"resets at once",
       {.mode = Mode::ResetAtOnce},
       "printer reset the connection before taking the whole job (300 bytes)",
       "printer closed the connection before taking the whole job (300 bytes)"},
      // Embedded stacks often reset once they have every byte.
      {"takes every byte, then resets",
       {.mode = Mode::ResetAfter, .closeAfter = 300, .statusAnswer = ready},
       ""},
      {"takes every byte of a large job, then resets",
       {.mode = Mode::ResetAfter, .closeAfter = kBig, .statusAnswer = ready},
       "",
       "",
       false,
       kBig},
      {"resets with most of a large job unacknowledged",
       {.mode = Mode::ResetAfter, .closeAfter = 100, .statusAnswer = ready, .receiveBuffer = 8192},
       "printer reset the connection before taking the whole job (4194304 bytes)",
       "",
       true,
       kBig},
      {"closes with most of a large job unacknowledged",
       {.mode = Mode::CloseAfter, .closeAfter = 100, .statusAnswer = ready, .receiveBuffer = 8192},
       "printer reset the connection before taking the whole job (4194304 bytes)",
       "",
       true,
       kBig},
      {"keeps the connection open after taking everything",
       {.mode = Mode::KeepOpen, .statusAnswer = ready, .keepOpen = std::chrono::seconds(5)},
       ""},
      {"paper out", {.statusAnswer = statusBytes(0x1A, 0x32, 0x72)}, "printer reports: paper out"},
      {"cover open",
       {.statusAnswer = statusBytes(0x1A, 0x16, 0x12)},
       "printer reports: cover open"},
      {"off-line", {.statusAnswer = statusBytes(0x1A, 0x12, 0x12)}, "printer reports: off-line"},
      {"paper near its end is no reason to stop",
       {.statusAnswer = statusBytes(0x12, 0x12, 0x1E)},
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.wineCannotTell && testing::runningUnderWine()) continue;
    const std::string job = allByteValues(c.jobSize);
    auto p = printer(c.script);
    ASSERT_TRUE(p);
    TCPSpooler out("127.0.0.1", p->port(), scaled(std::chrono::seconds(8)), kQuick);
    auto r = out.WriteRaw("doc", job);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      ASSERT_TRUE(p->waitForJobs(1));
      EXPECT_TRUE(p->jobs()[0] == job) << "the status answer is never part of the job";
    } else {
      ASSERT_FALSE(r);
      // A printer that resets the moment it accepts may do so before a loaded machine has
      // finished the connect: the job fails all the same, at the connect.
      const bool resetWhileConnecting =
          c.script.mode == Mode::ResetAtOnce && r.error().message.starts_with("connect 127.0.0.1:");
      if (r.error().message != c.alsoOk && !resetWhileConnecting) {
        EXPECT_EQ(r.error().message, c.want);
      }
    }
    if (c.want.starts_with("printer reports")) {
      ASSERT_TRUE(p->waitForJobs(1));
      EXPECT_EQ(p->jobs()[0], "") << "nothing is sent to a printer reporting a problem";
    }
  }
}

// No answer and a garbled answer both count as no answer: printed as usual, and the printer
// is not asked again for the rest of the run.
TEST(TCPSpoolerDelivery, PrinterThatDoesNotAnswerIsAskedOnce) {
  const std::optional<std::string> answers[] = {std::nullopt, std::string("\xff\x00\xff"),
                                                std::string("\x12")};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer ? core::quote(*answer) : "no answer");
    auto p = printer({.mode = Mode::TakeAll, .statusAnswer = answer});
    ASSERT_TRUE(p);
    TCPSpooler out("127.0.0.1", p->port(), scaled(std::chrono::seconds(8)), kQuick);
    ASSERT_TRUE(out.WriteRaw("doc", "first job\n"));
    ASSERT_TRUE(out.WriteRaw("doc", "second job\n"));
    ASSERT_TRUE(p->waitForJobs(2));
    auto jobs = p->jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0], "first job\n");
    // A late or partial answer is dropped while waiting for the close, never mistaken.
    EXPECT_EQ(jobs[1], "second job\n");
    EXPECT_EQ(p->queries(), 1);
  }
}

// A steady but slow printer finishes a job that takes far longer than the idle time-out;
// only a printer that stops taking bytes fails, and the job cap bounds even a steady one.
TEST(TCPSpoolerDelivery, IdleDeadlineFollowsProgress) {
  const std::string job = allByteValues(384 << 10);
  PrinterScript slow{.mode = Mode::SlowReader,
                     .statusAnswer = statusBytes(0x12, 0x12, 0x12),
                     .slowChunk = 8192,
                     .slowTick = scaled(std::chrono::milliseconds(20)),
                     .receiveBuffer = 8192};
  {
    auto p = printer(slow);
    ASSERT_TRUE(p);
    // The idle time-out and the reader's pace stretch together: the job still takes far
    // longer than the time-out.
    TCPSpooler out("127.0.0.1", p->port(), scaled(std::chrono::milliseconds(400)));
    auto began = core::Clock::now();
    auto r = out.WriteRaw("doc", job);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_GT(core::Clock::now() - began, scaled(std::chrono::milliseconds(400)))
        << "the job took longer than the idle time-out";
    ASSERT_TRUE(p->waitForJobs(1));
    EXPECT_TRUE(p->jobs()[0] == job);
  }
  {
    auto p = printer(slow);
    ASSERT_TRUE(p);
    TCPWaits capped = kQuick;
    capped.job = scaled(std::chrono::milliseconds(300));
    TCPSpooler out("127.0.0.1", p->port(), scaled(std::chrono::milliseconds(400)), capped);
    auto r = out.WriteRaw("doc", job);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message,
                ::testing::AllOf(StartsWith("write to 127.0.0.1:" + std::to_string(p->port()) +
                                            " failed after "),
                                 EndsWith("/393216 bytes: i/o timeout")));
  }
}

}  // namespace
}  // namespace spooler
