#include "spooler/queue/raw_queue_output.h"

#include "core/text.h"
#include "spooler/queue/print_queue.h"

namespace spooler {

std::shared_ptr<WindowsRawSpooler> NewWindowsRawSpooler(std::string printerName) {
  return std::make_shared<WindowsRawSpooler>(std::move(printerName));
}

namespace {

// Runs its action when the scope is left, whichever way.
template <typename F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

}  // namespace

core::Result<void> WindowsRawSpooler::WriteRaw(const std::string& docName, std::string_view data) {
  // Nothing to print makes no job at all (not even an empty one in the queue).
  if (data.empty()) return {};
  QueueWatch& watch = watch_ ? *watch_ : systemQueueWatch();
  if (std::string problem = watch.printerProblem(printerName_); !problem.empty())
    return core::fail(problem);
  auto job = submit(docName, data);
  if (!job) return core::fail(job.error());
  // The queue has the job only now that every handle is released (winspool submits it at
  // EndDocPrinter).
  return followJob(watch, printerName_, *job, follow_);
}

core::Result<int> WindowsRawSpooler::submit(const std::string& docName, std::string_view data) {
  auto printer = core::utf8ToUtf16(printerName_);
  if (!printer) return core::failWrap("invalid printer name", printer.error());

  std::unique_ptr<PrintQueue> q = queues_ ? queues_() : newSystemPrintQueue();
  const auto& names = q->callNames();
  if (auto r = q->open(*printer); !r)
    return core::failWrap(names.open + "(" + core::quote(printerName_) + ") failed", r.error());
  OnExit closePrinter([&] { q->close(); });

  auto doc = core::utf8ToUtf16(docName.empty() ? kDefaultReceiptDocName : docName);
  if (!doc) return core::fail(doc.error());
  auto datatype = core::utf8ToUtf16("RAW");
  if (!datatype) return core::fail(datatype.error());

  if (auto r = q->startDoc(*doc, *datatype); !r)
    return core::failWrap(names.startDoc + " failed", r.error());
  OnExit endDoc([&] { q->endDoc(); });

  if (auto r = q->startPage(); !r) return core::failWrap(names.startPage + " failed", r.error());
  OnExit endPage([&] { q->endPage(); });

  // A short or failed write still ends the document normally: the queue prints what it got.
  auto n = q->write(data);
  if (!n) return core::failWrap(names.write + " failed", n.error());
  if (*n != data.size()) {
    return core::fail(names.write + " wrote " + std::to_string(*n) + " of " +
                      std::to_string(data.size()) + " bytes");
  }
  if (auto r = q->finish(); !r) return core::failWrap(names.finish + " failed", r.error());
  return q->jobId();
}

}  // namespace spooler
