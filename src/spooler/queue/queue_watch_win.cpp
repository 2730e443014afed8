// The queue and job states winspool reports (PRINTER_INFO_2 and JOB_INFO_1 status bits).
#include <vector>

#include "core/text.h"
#include "spooler/queue/queue_watch.h"
#include "spooler/queue/winspool_win.h"

namespace spooler {
namespace {

// An own handle per question, closed on every way out.
class PrinterHandle {
 public:
  // Leaves the handle null when winspool did not load, the name does not convert or the printer
  // does not open; callers must test get() first.
  explicit PrinterHandle(const std::string& printer) {
    const Winspool& w = Winspool::get();
    auto name = core::utf8ToUtf16(printer);
    if (w.loadError || !name) return;
    // OpenPrinterW takes a non-const pointer, hence a writable copy.
    std::wstring wide(name->begin(), name->end());
    // Reset on failure, so the destructor closes only what was really opened.
    if (!w.OpenPrinterW(wide.data(), &h_, nullptr)) h_ = nullptr;
  }
  ~PrinterHandle() {
    // ClosePrinter needs no null test: a handle exists only if loadError was 0, and load() sets it
    // when that function is missing.
    if (h_) Winspool::get().ClosePrinter(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

// The record of a level-n query into buf; false when the call fails.
template <typename Call>
bool query(std::vector<BYTE>& buf, Call call) {
  DWORD needed = 0;
  // The first call has no room for the record and only asks for its size, so its failure is
  // expected. If needed is still 0, the request itself was refused.
  call(nullptr, 0, &needed);
  if (needed == 0) return false;
  // Larger than the bare struct, since the strings it points to are stored behind it; those
  // pointers live only as long as buf.
  buf.assign(needed, 0);
  return call(buf.data(), needed, &needed);
}

class WinQueueWatch : public QueueWatch {
 public:
  std::string printerProblem(const std::string& printer) override {
    const Winspool& w = Winspool::get();
    PrinterHandle h(printer);
    if (!h.get() || !w.GetPrinterW) return "";
    std::vector<BYTE> buf;
    if (!query(buf, [&](LPBYTE b, DWORD n, LPDWORD need) {
          return w.GetPrinterW(h.get(), 2, b, n, need);
        }))
      return "";
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    const DWORD st = info->Status;
    // Several bits can be set at once and the first match wins: off-line with paper out reads
    // "printer is off-line". The attribute is the user's own off-line setting, kept apart from
    // Status.
    if ((st & PRINTER_STATUS_OFFLINE) || (info->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
      return "printer is off-line";
    if (st & PRINTER_STATUS_PAPER_OUT) return "printer is out of paper";
    if (st & PRINTER_STATUS_PAUSED) return "printer is paused";
    if (st & PRINTER_STATUS_ERROR) return "printer is in error";
    return "";
  }

  QueueJobState jobState(const std::string& printer, int jobId) override {
    const Winspool& w = Winspool::get();
    PrinterHandle h(printer);
    if (!h.get() || !w.GetJobW) return {.finished = true};
    std::vector<BYTE> buf;
    // A job the queue no longer knows has gone through (Windows drops printed jobs).
    if (!query(buf, [&](LPBYTE b, DWORD n, LPDWORD need) {
          return w.GetJobW(h.get(), static_cast<DWORD>(jobId), 1, b, n, need);
        }))
      return {.finished = true};
    const DWORD st = reinterpret_cast<const JOB_INFO_1W*>(buf.data())->Status;
    QueueJobState out;
    // Failures are tested before success, so a job marked both ERROR and PRINTED fails. With none
    // of these bits, as while spooling, neither field is set and the job counts as under way.
    if (st & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))
      out.failure = "print job deleted";
    else if (st & JOB_STATUS_PAPEROUT)
      out.failure = "printer is out of paper";
    else if (st & JOB_STATUS_OFFLINE)
      out.failure = "printer is off-line";
    else if (st & JOB_STATUS_ERROR)
      out.failure = "print job error";
    else if (st & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))
      out.finished = true;
    return out;
  }
};

}  // namespace

QueueWatch& systemQueueWatch() {
  static WinQueueWatch w;
  return w;
}

}  // namespace spooler
