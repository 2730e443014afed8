// The poll loop: when to poll, and what one poll does.
//
// Nothing is fetched while the agent is unpaired or no output can be made (jobs would only
// fail); it looks again every 5 s. A poll answered by the store sets the wait to the store's
// interval when that lies within 2..60 s, else the configured one; a failed poll backs off.
// A full batch that printed something is followed by another poll at once.
#include "net/http_client.h"
#include "poller/poller.h"
#include "poller/protocol.h"

namespace poller {

namespace {
constexpr std::chrono::seconds kUnconfiguredWait{5};

bool storeIntervalUsable(int64_t sec) {
  return sec >= 2 && sec <= 60;
}
}  // namespace

std::shared_ptr<Poller> Poller::New(config::Store* store, std::shared_ptr<net::HttpClient> client,
                                    spooler::SpoolerFactory factory) {
  if (!client) client = net::newPlatformClient();
  // Where the store's endpoints turned out to be (plain permalinks, https) is kept for the run.
  auto routes = std::make_shared<StoreRoutes>();
  StoreCalls calls;
  calls.fetchJobs = [client, routes](const core::Context& ctx, const config::Config& cfg) {
    return fetchJobs(ctx, *client, cfg, *routes);
  };
  calls.sendAck = [client, routes](const core::Context& ctx, const std::string& token, bool success,
                                   const std::string& errorText, const config::Config& cfg) {
    return sendAck(ctx, *client, token, success, errorText, cfg, *routes);
  };
  return newWithCalls(store, std::move(calls), std::move(factory));
}

void Poller::Run(const core::Context& ctx) {
  {
    std::lock_guard lk(runMu_);
    running_ = true;
  }
  while (!ctx.done()) {
    std::chrono::seconds d = PollOnce(ctx);
    if (ctx.done()) break;
    if (d <= std::chrono::seconds::zero()) continue;
    waitForWake(ctx, d);
  }
  {
    std::lock_guard lk(runMu_);
    running_ = false;
  }
  runCv_.notify_all();
}

bool Poller::WaitStopped(std::chrono::milliseconds bound) {
  bool stopped;
  std::string cut;
  {
    std::unique_lock lk(runMu_);
    stopped = runCv_.wait_for(lk, bound, [this] { return !running_; });
    if (!stopped) cut = inHand_;
  }
  // A job that printed meanwhile has its "P" first, which the restart reads as printed.
  if (journal_ && !cut.empty()) journal_->cutByStop(cut);
  if (journal_) journal_->sync();
  return stopped;
}

void Poller::setInHand(const std::string& token) {
  std::lock_guard lk(runMu_);
  inHand_ = token;
}

std::chrono::seconds Poller::PollOnce(const core::Context& ctx) {
  config::Config cfg = store_->Get();
  if (!cfg.IsConfigured()) {
    board_.recordUnconfigured("", kUnconfiguredWait);
    return kUnconfiguredWait;
  }
  // Paired but no printer chosen yet: a poll would hand out jobs that can only fail, so
  // they wait at the store until an output can be made.
  core::Result<spooler::SpoolerPtr> out = spoolerFactory_(cfg);
  if (!out) {
    board_.recordUnconfigured("choose a printer: " + out.error().message, kUnconfiguredWait);
    return kUnconfiguredWait;
  }

  auto resp = calls_.fetchJobs(ctx, cfg);
  if (!resp) return board_.recordError(cfg.PollIntervalSec, resp.error());
  board_.recordHeartbeat(resp->PrinterName, cfg.PollIntervalSec);
  board_.recordAnswerTime(resp->AnswerSec);

  if (!resp->Jobs.empty()) {
    // One output per poll: every job of the poll goes to the same printer.
    size_t printed = 0;
    // A stop request starts no new job, but the job in hand is finished and acknowledged:
    // its I/O runs under a context of its own that the stop does not end.
    const core::Context jobCtx = core::Context::background();
    for (const AgentJob& job : resp->Jobs) {
      if (ctx.done()) return std::chrono::seconds::zero();
      if (processJob(jobCtx, *out, cfg, job) == JobOutcome::Printed) ++printed;
    }
    // A full batch means more are likely waiting, but only a batch that printed something
    // earns the immediate re-poll: a printer that refuses every job, or a store that keeps
    // handing out jobs already printed, would otherwise be polled and acked without a pause.
    if (resp->Jobs.size() >= static_cast<size_t>(kMaxJobsPerPoll) && printed > 0)
      return std::chrono::seconds::zero();
  }
  if (storeIntervalUsable(resp->PollingIntervalSec))
    return std::chrono::seconds(resp->PollingIntervalSec);
  return std::chrono::seconds(cfg.PollIntervalSec);
}

}  // namespace poller
