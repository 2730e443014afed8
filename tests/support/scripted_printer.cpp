/*
 * Plays a receipt printer on one background thread, which serves a connection to its end before it
 * accepts the next. serve() first settles whether the connection opens with the status query, then
 * reads the job as the mode demands and records it under mu_, where jobs(), queries() and
 * waitForJobs() look. stop_ is checked between short waits, so an idle printer can be joined soon.
 */
#include "tests/support/scripted_printer.h"

#include <algorithm>

#include "spooler/lan/printer_status.h"
#include "tests/support/time_scale.h"

namespace spooler::testing {

using std::chrono::milliseconds;

core::Result<std::unique_ptr<ScriptedPrinter>> ScriptedPrinter::start(PrinterScript script) {
  auto l = LoopbackListener::open("127.0.0.1");
  if (!l) return core::fail(l.error());
  // Set before a client can learn the port, so the first connection has it too.
  if (script.receiveBuffer > 0) (*l)->setReceiveBuffer(script.receiveBuffer);
  std::unique_ptr<ScriptedPrinter> p(new ScriptedPrinter(std::move(script), std::move(*l)));
  p->thread_ = std::thread([raw = p.get()] {
    while (!raw->stop_) {
      if (auto c = raw->listener_->accept(milliseconds(50))) raw->serve(*c);
    }
  });
  return p;
}

ScriptedPrinter::~ScriptedPrinter() {
  // The thread uses the listener, the script and the job list, so it must have ended before they
  // are destroyed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ScriptedPrinter::jobs() {
  std::lock_guard lk(mu_);
  return jobs_;
}

bool ScriptedPrinter::waitForJobs(size_t n) {
  return testsupport::eventually([&] { return jobs().size() >= n; }, std::chrono::seconds(5));
}

int ScriptedPrinter::queries() {
  std::lock_guard lk(mu_);
  return queries_;
}

void ScriptedPrinter::serve(PeerConn& c) {
  using Mode = PrinterScript::Mode;
  if (script_.mode == Mode::ResetAtOnce) {
    // No job is recorded on this path, so waitForJobs() does not count the connection.
    c.closeWithReset();
    return;
  }
  std::string got;
  bool queried = false;
  auto jobBytes = [&] { return queried ? got.substr(kStatusQuery.size()) : got; };
  auto record = [&] {
    std::lock_guard lk(mu_);
    // An entry is added even without its bytes, as waitForJobs() counts entries.
    jobs_.push_back(script_.keepBytes ? jobBytes() : std::string());
    if (queried) ++queries_;
  };
  auto holdUntilStopped = [&] {
    while (!stop_) std::this_thread::sleep_for(milliseconds(20));
  };
  auto noteQuery = [&] {
    if (queried || got.size() < kStatusQuery.size()) return;
    if (got.compare(0, kStatusQuery.size(), kStatusQuery) != 0) return;
    queried = true;
    if (script_.statusAnswer) c.send(*script_.statusAnswer);
  };
  // The query is the first thing on a connection, or nothing is: read that far first.
  bool ended = false;
  while (!stop_ && got.size() < kStatusQuery.size()) {
    auto g = c.recv(kStatusQuery.size() - got.size(), milliseconds(100));
    if (g.timedOut) continue;
    if (g.eof || g.failed) {
      ended = true;
      break;
    }
    got += g.data;
  }
  noteQuery();
  if (script_.mode == Mode::NeverRead) {
    // Nothing past the query's length is read, so a large job stalls once the socket buffers are
    // full; it is recorded at stop.
    holdUntilStopped();
    record();
    return;
  }
  const bool slow = script_.mode == Mode::SlowReader;
  while (!ended) {
    size_t want = slow ? script_.slowChunk : 65536;
    if (script_.mode == Mode::CloseAfter || script_.mode == Mode::ResetAfter) {
      size_t have = jobBytes().size();
      if (have >= script_.closeAfter) break;
      // Keeps the read within the limit: with closeAfter 100 and 60 job bytes in, want is at most
      // 40. A status query does not count towards it.
      want = std::min(want, script_.closeAfter - have);
    }
    auto g = c.recv(want, milliseconds(100));
    if (g.timedOut) {
      if (stop_) break;
      continue;
    }
    if (g.eof || g.failed) break;
    got += g.data;
    if (slow) std::this_thread::sleep_for(script_.slowTick);
  }
  // Recorded before the reset or the hold, so waitForJobs() may return while the connection is
  // still open.
  record();
  if (script_.mode == Mode::ResetAfter) {
    // A byte sent back carries the acknowledgement of everything taken: the system may
    // delay a bare acknowledgement past the reset, and a printer that has taken the job has
    // acknowledged it.
    c.send(std::string(1, '\x12'));
    c.closeWithReset();
    return;
  }
  if (script_.mode == Mode::KeepOpen) {
    auto until = std::chrono::steady_clock::now() + script_.keepOpen;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(10));
  }
  // Leaving closes the connection; unread bytes make the system reset it.
}

}  // namespace spooler::testing
