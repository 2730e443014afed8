// The agent's engine: the poll loop and the handling of each delivered job, reporting to its
// status board (poller/status_board.h), remembering printed jobs in the dedupe memory and
// the journal, and handing what it printed to the picture maker.
//
// One task runs Run (and so PollOnce, job processing and acknowledgements, one at a time).
// Snapshot, Wake and PrintLocalTestPage may be called from any task at any time.
//
// Locks: the status board, the dedupe memory and the wake slot each have their own. Locks
// never nest: Snapshot reads the configuration store (whose Get takes the store's shared
// lock) before it reads the board. No lock is held while printing or talking to the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "poller/backoff.h"
#include "poller/dedupe.h"
#include "poller/journal.h"
#include "poller/status_board.h"
#include "spooler/choose.h"
#include "spooler/picture/picture_maker.h"

namespace net {
class HttpClient;
}

namespace poller {

struct PollResponse;  // poller/protocol.h
struct AgentJob;      // poller/protocol.h

// What became of one delivered job.
enum class JobOutcome { Printed, Failed, Reacked };

// The two store requests the poller makes. New fills them with the real protocol over an
// HTTP client; tests pass fakes.
struct StoreCalls {
  std::function<core::Result<PollResponse>(const core::Context&, const config::Config&)> fetchJobs;
  // token, success, error text (empty on success), the configuration of the delivering poll.
  std::function<core::Result<void>(const core::Context&, const std::string&, bool,
                                   const std::string&, const config::Config&)>
      sendAck;
};

class Poller {
 public:
  // client: null for the store client (new connection per request, 15 s time-out).
  // factory: empty for spooler::FromConfig. The store must outlive the poller.
  static std::shared_ptr<Poller> New(config::Store* store,
                                     std::shared_ptr<net::HttpClient> client = nullptr,
                                     spooler::SpoolerFactory factory = nullptr);
  // Same, with the store requests given directly (tests, benchmarks).
  static std::shared_ptr<Poller> newWithCalls(config::Store* store, StoreCalls calls,
                                              spooler::SpoolerFactory factory = nullptr);

  // Keeps the dedupe memory in the journal at path as well (beside config.json), loading
  // what it holds. Call before Run. A journal that cannot be used is reported once in the
  // activity list; printing goes on without it.
  void AttachJournal(const std::string& path);

  // The loop; returns once ctx is cancelled. A job being printed when ctx ends is finished
  // and acknowledged first (its own I/O does not watch ctx); no further job is started.
  void Run(const core::Context& ctx);
  // After Run's context was cancelled: waits until Run has returned, at most bound, and
  // flushes the journal. False when the bound passed first; the job in hand is then noted in
  // the journal as cut short by the stop (its LAN connection resets when the process ends).
  bool WaitStopped(std::chrono::milliseconds bound);
  // One poll; the wait before the next one (zero: poll again at once).
  std::chrono::seconds PollOnce(const core::Context& ctx);
  // Ends the current (or next) wait early. Never blocks; a second wake while one is pending
  // is dropped.
  void Wake();
  StatusSnapshot Snapshot() const;
  // Grows whenever Snapshot's answer may have changed (the board, the configuration that names
  // the output, the pictures kept): an answer built from a Snapshot taken after reading it
  // can be served until it grows again.
  uint64_t snapshotVersion() const;
  // StatusBoard::waitSummaryChange of the poller's board (the tray's tooltip).
  uint64_t waitSummaryChange(uint64_t seen, std::stop_token stop) const {
    return board_.waitSummaryChange(seen, stop);
  }
  // Prints the driver test page or the hardware test ticket on the configured output.
  // Needs no store; not acknowledged, counted or remembered.
  core::Result<void> PrintLocalTestPage();
  // Pictures of what is printed, made after each job's ack by maker; none without one. Set
  // before Run.
  void SetPictureMaker(std::shared_ptr<spooler::PictureMaker> maker);

  Poller(config::Store* store, StoreCalls calls, spooler::SpoolerFactory factory);

 private:
  // True when a wake token was taken; false when the time passed or ctx ended.
  bool waitForWake(const core::Context& ctx, std::chrono::seconds d);

  // One delivered job, printed on the poll's output (poller/jobs.cpp).
  JobOutcome processJob(const core::Context& ctx, const spooler::SpoolerPtr& output,
                        const config::Config& cfg, const AgentJob& job);
  JobOutcome reackPrinted(const core::Context& ctx, const config::Config& cfg, const AgentJob& job);
  void ackFailure(const core::Context& ctx, const config::Config& cfg, const AgentJob& job,
                  const core::Error& err);
  void rememberPrinted(const AgentJob& job);
  void setInHand(const std::string& token);

  // The picture id of printed bytes or a printed document; empty without a picture maker or
  // when it is behind.
  std::string queueReceiptPicture(std::string bytes, const escpos::ReadOptions& options);
  std::string queueDocumentPicture(gdi::Document doc);
  // What a printed entry adds when the picture maker was too busy to take its picture.
  std::string pictureNote(const std::string& previewID) const;

  config::Store* store_;
  StoreCalls calls_;
  spooler::SpoolerFactory spoolerFactory_;

  std::mutex wakeMu_;
  std::condition_variable_any wakeCv_;
  bool wakePending_ = false;  // the one slot of the wake queue

  StatusBoard board_;

  DedupeMemory seen_;
  std::unique_ptr<PrintedJournal> journal_;  // set before Run, if at all
  // Started before a restart, never finished: how often, and which the stop cut short.
  std::map<std::string, int> unfinished_;
  std::set<std::string> cutByStop_;
  std::set<std::string> untokenedOrders_;  // orders already reported as sent without a token

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool running_ = false;
  std::string inHand_;  // the token of the job being printed, under runMu_
  std::shared_ptr<spooler::PictureMaker> pictures_;
};

}  // namespace poller
