/*
 * Keeps finished pictures in a deque in order of arrival and the ids still awaited in a set, both
 * under one mutex. Reserve adds an id to the set; Put or Drop takes it out and wakes the waiting
 * Get calls. An id that gets neither stays pending, and a Get for it waits its full time.
 */
#include "spooler/picture/picture_store.h"

#include <algorithm>

#include "config/config.h"

namespace spooler {

PictureStore::PictureStore(size_t maxPictures, size_t maxBytes)
    : maxPictures_(maxPictures), maxBytes_(maxBytes) {}

std::string PictureStore::Reserve() {
  std::string id = config::randomHex(8);
  std::lock_guard lk(mu_);
  pending_.insert(id);
  return id;
}

void PictureStore::Put(const std::string& id, std::vector<Picture> pictures) {
  {
    std::lock_guard lk(mu_);
    pending_.erase(id);
    const int pages = static_cast<int>(pictures.size());
    for (int k = 0; k < pages; ++k) {
      auto p = std::make_shared<const Picture>(std::move(pictures[size_t(k)]));
      // A skipped page still counts in pages and keeps its number: with page 2 of 3 too big, the
      // names are id and id-3.
      if (p->PNG.size() > maxBytes_) continue;  // could never be kept
      bytes_ += p->PNG.size();
      kept_.push_back({.name = k == 0 ? id : id + "-" + std::to_string(k + 1),
                       .id = id,
                       .pages = pages,
                       .picture = std::move(p)});
    }
    // Pages leave singly, so a job can lose its first page, making Pages(id) 0, while id-2 is
    // still found.
    while (!kept_.empty() && (kept_.size() > maxPictures_ || bytes_ > maxBytes_)) {
      bytes_ -= kept_.front().picture->PNG.size();
      kept_.pop_front();
    }
    version_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_all();
}

void PictureStore::Drop(const std::string& id) {
  {
    std::lock_guard lk(mu_);
    pending_.erase(id);
    version_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_all();
}

// The pointer leads into kept_, so callers hold mu_ while using it.
const PictureStore::Entry* PictureStore::find(std::string_view name) const {
  auto it =
      std::find_if(kept_.begin(), kept_.end(), [&](const Entry& e) { return e.name == name; });
  return it == kept_.end() ? nullptr : &*it;
}

std::optional<PictureStore::Found> PictureStore::Get(std::string_view name,
                                                     std::chrono::milliseconds wait) const {
  // "ab-2" waits on "ab"; without a dash, npos keeps the whole name.
  const std::string_view id = name.substr(0, name.find('-'));
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, wait, [&] { return !pending_.contains(id); });
  if (const Entry* e = find(name)) return Found{e->picture, e->pages};
  return std::nullopt;
}

int PictureStore::Pages(std::string_view id) const {
  std::lock_guard lk(mu_);
  if (pending_.contains(id)) return 1;
  const Entry* e = find(id);
  return e ? e->pages : 0;
}

}  // namespace spooler
