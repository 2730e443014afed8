#include "spooler/queue/printer_list_cache.h"

#include <mutex>
#include <optional>
#include <thread>

namespace spooler {

struct PrinterListCache::State {
  PrinterLister lister;
  core::Clock::duration refreshAge;
  std::mutex listing;  // one listing at a time
  std::mutex mu;       // guards the fields below
  std::optional<core::Result<std::vector<std::string>>> last;
  core::Clock::time_point listedAt;
  bool renewing = false;

  // keepExisting: callers that arrive together at the first listing share it.
  core::Result<std::vector<std::string>> listNow(bool keepExisting) {
    std::lock_guard one(listing);
    if (keepExisting) {
      std::lock_guard lk(mu);
      if (last) return *last;
    }
    auto list = lister();
    std::lock_guard lk(mu);
    last = list;
    listedAt = core::Clock::now();
    return list;
  }
};

PrinterListCache::PrinterListCache(PrinterLister lister, core::Clock::duration refreshAge)
    : s_(std::make_shared<State>()) {
  s_->lister = std::move(lister);
  s_->refreshAge = refreshAge;
}

core::Result<std::vector<std::string>> PrinterListCache::Get() {
  {
    std::lock_guard lk(s_->mu);
    if (s_->last) {
      if (!s_->renewing && core::Clock::now() - s_->listedAt >= s_->refreshAge) {
        s_->renewing = true;
        // The thread owns a reference, so the cache may go away while it runs.
        std::thread([s = s_] {
          s->listNow(false);
          std::lock_guard done(s->mu);
          s->renewing = false;
        }).detach();
      }
      return *s_->last;
    }
  }
  return s_->listNow(true);
}

core::Result<std::vector<std::string>> PrinterListCache::Refresh() {
  return s_->listNow(false);
}

}  // namespace spooler
