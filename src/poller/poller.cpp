// Construction, the status snapshot, the wake slot, the journal and the picture hand-off of
// the poller.
#include "poller/poller.h"

namespace poller {

Poller::Poller(config::Store* store, StoreCalls calls, spooler::SpoolerFactory factory)
    : store_(store),
      calls_(std::move(calls)),
      spoolerFactory_(factory ? std::move(factory) : spooler::SpoolerFactory(spooler::FromConfig)) {
}

std::shared_ptr<Poller> Poller::newWithCalls(config::Store* store, StoreCalls calls,
                                             spooler::SpoolerFactory factory) {
  return std::make_shared<Poller>(store, std::move(calls), std::move(factory));
}

void Poller::Wake() {
  {
    std::lock_guard lk(wakeMu_);
    if (wakePending_) return;  // a wake is already pending
    wakePending_ = true;
  }
  // Notified after the lock is released, so the woken waiter need not block on wakeMu_ again.
  wakeCv_.notify_all();
}

// The flag, not the notification, carries the wake. A Wake that came before the wait makes this
// return at once, and several of them end only one wait. The stop token lets cancellation end the
// wait without a wake.
bool Poller::waitForWake(const core::Context& ctx, std::chrono::seconds d) {
  std::unique_lock lk(wakeMu_);
  std::stop_token st = ctx.token();
  bool woken = wakeCv_.wait_for(lk, st, d, [this] { return wakePending_; });
  // Taken under the same lock that Wake sets it under, so a wake arriving later fills the slot
  // afresh for the next wait.
  if (woken) wakePending_ = false;
  return woken;
}

StatusSnapshot Poller::Snapshot() const {
  // Named, not built: the snapshot is taken for every status request and tooltip. Read
  // before the board, so the store's lock and the board's never nest.
  std::string target = spooler::outputName(store_->Get());
  StatusSnapshot s = board_.snapshot();
  s.TargetOutput = std::move(target);
  // Only pictures still kept are offered.
  if (pictures_) {
    for (ActivityEntry& e : s.RecentActivity) {
      if (e.PreviewID.empty()) continue;
      e.PreviewPages = pictures_->store().Pages(e.PreviewID);
      if (e.PreviewPages == 0) e.PreviewID.clear();
    }
  }
  return s;
}

uint64_t Poller::snapshotVersion() const {
  // Each part only grows, so the sum grows whenever one of them does.
  return board_.version() + store_->version() + (pictures_ ? pictures_->store().version() : 0);
}

void Poller::SetPictureMaker(std::shared_ptr<spooler::PictureMaker> maker) {
  pictures_ = std::move(maker);
}

// An empty id passes through to the activity entry, which then simply shows no picture.
std::string Poller::queueReceiptPicture(std::string bytes, const escpos::ReadOptions& options) {
  return pictures_ ? pictures_->QueueReceipt(std::move(bytes), options) : std::string();
}

std::string Poller::queueDocumentPicture(gdi::Document doc) {
  return pictures_ ? pictures_->QueueDocument(std::move(doc)) : std::string();
}

std::string Poller::pictureNote(const std::string& previewID) const {
  return pictures_ && previewID.empty() ? "; no picture: the agent was busy" : "";
}

void Poller::AttachJournal(const std::string& path) {
  PrintedJournal::Contents loaded;
  std::string problem;
  journal_ = PrintedJournal::Open(path, kDedupeCapacity, loaded, problem);
  for (const auto& token : loaded.printed) seen_.remember(token);
  unfinished_ = std::move(loaded.unfinished);
  cutByStop_ = std::move(loaded.cutByStop);
  if (!problem.empty())
    board_.addActivity(kLevelWarn, "", "", "Printed-jobs journal " + path + ": " + problem);
}

}  // namespace poller
