// The Linux stand-in for a Windows RAW queue: a CUPS queue fed a job in the raw format.
#include <cups/cups.h>

#include "core/text.h"
#include "spooler/queue/print_queue.h"
#include "spooler/queue/printer_list.h"

namespace spooler {
namespace {

core::Error cupsError() {
  const char* s = cupsLastErrorString();
  std::string text = s && *s ? s : ippErrorString(cupsLastError());
  // Without a scheduler CUPS reports only the socket's errno, which explains nothing.
  if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
    text = "CUPS scheduler unavailable (" + text + ")";
  return core::Error(text);
}

class CupsPrintQueue : public PrintQueue {
 public:
  const CallNames& callNames() const override {
    static const CallNames names{"cupsGetNamedDest", "cupsCreateJob", "cupsStartDocument",
                                 "cupsWriteRequestData", "cupsFinishDocument"};
    return names;
  }

  ~CupsPrintQueue() override { close(); }

  core::Result<void> open(const std::u16string& printerName) override {
    name_ = core::utf16ToUtf8(printerName);
    // An own connection per job, so concurrent writes never share the thread's default one.
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                         nullptr);
    if (!http_) return core::fail(cupsError());
    cups_dest_t* dest = cupsGetNamedDest(http_, name_.c_str(), nullptr);
    if (!dest) {
      // CUPS leaves "successful-ok" behind for an unknown name.
      core::Error e = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE
                          ? core::Error("The printer or class does not exist.")
                          : cupsError();
      close();  // a failed open leaves nothing for the caller to release
      return core::fail(std::move(e));
    }
    cupsFreeDests(1, dest);
    return {};
  }

  core::Result<void> startDoc(const std::u16string& docName, const std::u16string&) override {
    docName_ = core::utf16ToUtf8(docName);
    job_ = cupsCreateJob(http_, name_.c_str(), docName_.c_str(), 0, nullptr);
    if (job_ == 0) return core::fail(cupsError());
    return {};
  }

  core::Result<void> startPage() override {
    // The bytes go to the device unchanged: the raw format bypasses every filter.
    if (cupsStartDocument(http_, name_.c_str(), job_, docName_.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE)
      return core::fail(cupsError());
    documentStarted_ = true;
    return {};
  }

  core::Result<uint32_t> write(std::string_view data) override {
    if (cupsWriteRequestData(http_, data.data(), data.size()) != HTTP_STATUS_CONTINUE)
      return core::fail(cupsError());
    return static_cast<uint32_t>(data.size());
  }

  core::Result<void> finish() override {
    finished_ = true;
    // The job only reaches the queue here: a refusal now means nothing was printed.
    if (cupsFinishDocument(http_, name_.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
      return core::fail(cupsError());
    return {};
  }

  // After a short or failed write the queue still gets what was written.
  void endPage() override {
    if (documentStarted_ && !finished_) cupsFinishDocument(http_, name_.c_str());
  }

  void endDoc() override {
    // A job that never got its document would wait in the queue until CUPS times it out.
    if (!documentStarted_) cupsCancelJob2(http_, name_.c_str(), job_, 0);
  }

  int jobId() const override { return job_; }

  void close() override {
    if (http_) httpClose(http_);
    http_ = nullptr;
  }

 private:
  http_t* http_ = nullptr;
  std::string name_, docName_;
  int job_ = 0;
  bool finished_ = false;
  bool documentStarted_ = false;
};

}  // namespace

std::unique_ptr<PrintQueue> newSystemPrintQueue() {
  return std::make_unique<CupsPrintQueue>();
}

core::Result<std::vector<std::string>> ListSystemPrinters() {
  // A connection of our own, closed afterwards: CUPS_HTTP_DEFAULT keeps one open per thread
  // for the life of the thread, and every web worker that asked would hold one to cupsd.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr);
  if (!http) return core::failWrap("cupsGetDests2 failed", cupsError());
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(http, &dests);
  httpClose(http);
  std::vector<std::string> names;
  if (n == 0) {
    ipp_status_t st = cupsLastError();
    cupsFreeDests(0, dests);
    // "Not found" only means that no queue is installed.
    if (st > IPP_STATUS_OK_EVENTS_COMPLETE && st != IPP_STATUS_ERROR_NOT_FOUND)
      return core::failWrap("cupsGetDests2 failed", cupsError());
    return names;
  }
  for (int i = 0; i < n; ++i) {
    // Instances are option sets of a queue, not queues of their own.
    if (dests[i].instance || !dests[i].name || !*dests[i].name) continue;
    names.emplace_back(dests[i].name);
  }
  cupsFreeDests(n, dests);
  return names;
}

}  // namespace spooler
