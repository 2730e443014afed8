// The newest pictures of printed jobs and test prints, in memory only: never written to disk,
// gone when the agent ends. Bounded in count and in bytes; the oldest go first.
//
// A job's pictures are made after it is printed, on the picture maker's task: the job's
// entry gets its id at once (Reserve), and a request for a picture still being drawn waits
// for it briefly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "spooler/picture/pictures.h"

namespace spooler {

inline constexpr size_t kPicturesKept = 20;
inline constexpr size_t kPictureBytesKept = 32 * 1024 * 1024;

class PictureStore {
 public:
  explicit PictureStore(size_t maxPictures = kPicturesKept, size_t maxBytes = kPictureBytesKept);

  // An id for pictures still to come: 16 hexadecimal digits, not guessable.
  std::string Reserve();
  // The pictures of a reserved id: page 1 is named by the id itself, page k (from 2) by the
  // id, "-" and k. Older pictures leave to keep both bounds.
  void Put(const std::string& id, std::vector<Picture> pictures);
  // The reserved id gets no pictures.
  void Drop(const std::string& id);

  struct Found {
    std::shared_ptr<const Picture> picture;
    int pages = 0;  // pages of the job the picture belongs to
  };
  // The picture of that name, waiting up to wait for pictures still being drawn.
  std::optional<Found> Get(std::string_view name, std::chrono::milliseconds wait) const;
  // The job's pages while its first page is kept (1 while it is still coming), else 0.
  int Pages(std::string_view id) const;
  bool Has(std::string_view id) const { return Pages(id) > 0; }
  // Grows whenever an answer of Pages may have changed.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    std::string name;
    std::string id;
    int pages = 0;
    std::shared_ptr<const Picture> picture;
  };
  const Entry* find(std::string_view name) const;

  const size_t maxPictures_, maxBytes_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Entry> kept_;  // oldest first
  std::set<std::string, std::less<>> pending_;
  size_t bytes_ = 0;
  std::atomic<uint64_t> version_{0};  // raised under mu_, after each change
};

}  // namespace spooler
