// Draws the pictures of printed jobs on a task of its own, so that making them never slows
// printing: the poll loop hands over the printed bytes or document after the job's ack and
// gets the picture id at once. Pictures never pile up behind a burst of jobs: while the task
// is drawing one and another waits, a new job gets no picture at all (its activity entry says
// so), so a two-core PC spends its time printing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "escpos/reader.h"
#include "gdi/document.h"
#include "spooler/picture/picture_store.h"

namespace spooler {

// Jobs waiting to be drawn beside the one being drawn; a job arriving past this gets no
// picture. One, so that a test print right after a job still gets its picture.
inline constexpr size_t kPicturesWaiting = 1;

class PictureMaker {
 public:
  // beforeEach runs on the task before each picture is drawn (tests hold the task busy).
  explicit PictureMaker(std::shared_ptr<PictureStore> store, std::function<void()> beforeEach = {});
  // Gives up what still waits and ends the task.
  ~PictureMaker();
  PictureMaker(const PictureMaker&) = delete;
  PictureMaker& operator=(const PictureMaker&) = delete;

  // A receipt's printer bytes; its picture's id, empty when the task is behind and the job gets
  // no picture.
  std::string QueueReceipt(std::string bytes, const escpos::ReadOptions& options);
  // A print document's pages (its "image" pictures fetched through the logo cache); the id of
  // its first page, empty as above.
  std::string QueueDocument(gdi::Document doc);

  PictureStore& store() { return *store_; }
  // Blocks until nothing waits or is being drawn (tests, benchmarks).
  void WaitIdle();

 private:
  struct Receipt {
    std::string bytes;
    escpos::ReadOptions options;
  };
  struct Job {
    std::string id;
    std::variant<Receipt, gdi::Document> what;
  };
  std::string queue(std::variant<Receipt, gdi::Document> what);
  void run();

  std::shared_ptr<PictureStore> store_;
  std::function<void()> beforeEach_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread task_;
};

}  // namespace spooler
