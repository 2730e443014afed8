#include "spooler/picture/picture_maker.h"

#include <chrono>

#include "core/context.h"
#include "core/log.h"
#include "core/os.h"
#include "gdi/logo.h"

namespace spooler {

PictureMaker::PictureMaker(std::shared_ptr<PictureStore> store, std::function<void()> beforeEach)
    : store_(std::move(store)), beforeEach_(std::move(beforeEach)) {
  task_ = std::thread([this] { run(); });
}

PictureMaker::~PictureMaker() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // Wakes requests waiting for these ids. A job already being drawn is finished, since join
    // waits for it.
    for (const Job& j : waiting_) store_->Drop(j.id);
    waiting_.clear();
  }
  cv_.notify_all();
  task_.join();
}

std::string PictureMaker::queue(std::variant<Receipt, gdi::Document> what) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    // Counted with the one being drawn, or about to be when the task has not woken yet.
    if (waiting_.size() + (busy_ ? 1 : 0) >= 1 + kPicturesWaiting) return id;
    id = store_->Reserve();
    waiting_.push_back({id, std::move(what)});
  }
  cv_.notify_all();
  return id;
}

std::string PictureMaker::QueueReceipt(std::string bytes, const escpos::ReadOptions& options) {
  return queue(Receipt{std::move(bytes), options});
}

std::string PictureMaker::QueueDocument(gdi::Document doc) {
  return queue(std::move(doc));
}

void PictureMaker::WaitIdle() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return waiting_.empty() && !busy_; });
}

namespace {

// Pictures of the document fetched as printing fetches them, each within 5 seconds.
core::Result<gdi::BGRBitmapPtr> fetchPicture(const std::string& url) {
  auto [ctx, cancel] = core::withTimeout(core::Context::background(), std::chrono::seconds(5));
  auto bitmap = gdi::FetchLogoDIB(ctx, url);
  cancel();
  return bitmap;
}

}  // namespace

void PictureMaker::run() {
  // A burst of jobs keeps this task drawing for as long as it lasts: on a PC with two cores it
  // must not take one from printing.
  if (auto lowered = core::os::lowerThisThreadPriority(); !lowered)
    core::log::print("[PREVIEW] pictures drawn at normal priority: " + lowered.error().message);
  for (;;) {
    Job job;
    {
      std::unique_lock lk(mu_);
      busy_ = false;
      cv_.notify_all();
      cv_.wait(lk, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      busy_ = true;
    }
    if (beforeEach_) beforeEach_();
    core::Result<std::vector<Picture>> pictures;
    if (auto* r = std::get_if<Receipt>(&job.what)) {
      auto p = DrawReceiptPicture(r->bytes, r->options);
      if (p)
        pictures = std::vector<Picture>{std::move(*p)};
      else
        pictures = std::unexpected(p.error());
    } else {
      pictures = DrawDocumentPictures(std::get<gdi::Document>(job.what), fetchPicture);
    }
    if (pictures) {
      store_->Put(job.id, std::move(*pictures));
    } else {
      core::log::print("[PREVIEW] no picture: " + pictures.error().message);
      store_->Drop(job.id);
    }
  }
}

}  // namespace spooler
