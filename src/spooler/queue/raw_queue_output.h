// The RAW output: bytes handed unchanged to a print queue (winspool on Windows, CUPS on Linux).
// One portable sequence over print_queue.h (open, start document, start page, write; end page,
// end document and close on every way out), so the clean-up order is tested with a fake.
// Before the job queue_watch.h asks about the printer, and after it follows the job. Wine's
// winspool shows every CUPS queue with status 0 and a job only until EndDocPrinter, so under
// Wine neither check sees a failing queue: the logic is tested with a fake watch, and natively
// against the tests' kv-off and kv-fail queues.
#pragma once

#include <memory>
#include <string>

#include "spooler/queue/print_queue.h"
#include "spooler/queue/queue_watch.h"
#include "spooler/spooler.h"

namespace spooler {

class WindowsRawSpooler : public Spooler {
 public:
  explicit WindowsRawSpooler(std::string printerName) : printerName_(std::move(printerName)) {}
  // Tests hand in their own queue calls and queue watch; by default the system's are used.
  WindowsRawSpooler(std::string printerName, PrintQueueFactory queues, QueueWatch* watch = nullptr,
                    FollowTimes follow = {})
      : printerName_(std::move(printerName)),
        queues_(std::move(queues)),
        watch_(watch),
        follow_(follow) {}
  static std::string nameFor(const std::string& printerName) {
    return "Windows RAW (" + printerName + ")";
  }
  std::string Name() const override { return nameFor(printerName_); }
  // A printer the system marks off-line, paused or in error gets nothing; a job handed over
  // is followed for a moment (FollowTimes) and fails if the queue fails it.
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;

 private:
  core::Result<int> submit(const std::string& docName, std::string_view data);

  const std::string printerName_;
  const PrintQueueFactory queues_;
  QueueWatch* const watch_ = nullptr;
  const FollowTimes follow_;
};

// The name a job shows in the queue when the caller gives none.
inline constexpr const char* kDefaultReceiptDocName = "Kestrovia Receipt";

std::shared_ptr<WindowsRawSpooler> NewWindowsRawSpooler(std::string printerName);

}  // namespace spooler
