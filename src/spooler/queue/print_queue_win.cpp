// The RAW queue calls mapped onto winspool.drv, loaded by name at first use.
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "core/win_error.h"
#include "spooler/queue/print_queue.h"
#include "spooler/queue/printer_list.h"
#include "spooler/queue/winspool_win.h"

namespace spooler {
namespace {

// DOC_INFO_1W as the spooler reads it.
struct docInfo1W {
  const wchar_t* DocName;
  const wchar_t* OutputFile;
  const wchar_t* Datatype;
};
// The struct is passed in place of DOC_INFO_1W, so the layouts must match; a field added or
// dropped stops the build here.
static_assert(sizeof(docInfo1W) == sizeof(DOC_INFO_1W));

// Call it directly after the failed call: a later Windows call may overwrite the thread's last
// error.
core::Error lastError() {
  return core::Error(core::winErrorText(GetLastError()));
}

// One printer handle serves one job: open fills h_, the later calls use it and close releases it.
// No destructor does that, so the caller must call close after a successful open.
class WinPrintQueue : public PrintQueue {
 public:
  const CallNames& callNames() const override {
    // No finishing call: winspool takes the job as written.
    static const CallNames names{"OpenPrinterW", "StartDocPrinterW", "StartPagePrinter",
                                 "WritePrinter", ""};
    return names;
  }

  core::Result<void> open(const std::u16string& printerName) override {
    const Winspool& w = Winspool::get();
    // A library that failed to load is reported here as a failed open. The other methods do not
    // check again and rely on open having succeeded.
    if (w.loadError) return core::fail(core::winErrorText(w.loadError));
    // wchar_t has 16 bits on Windows, so the units are copied one for one. OpenPrinterW takes a
    // non-const pointer, hence the copy.
    std::wstring name(printerName.begin(), printerName.end());
    if (!w.OpenPrinterW(name.data(), &h_, nullptr) || !h_) return core::fail(lastError());
    return {};
  }

  core::Result<void> startDoc(const std::u16string& docName,
                              const std::u16string& datatype) override {
    doc_.assign(docName.begin(), docName.end());
    datatype_.assign(datatype.begin(), datatype.end());
    // The struct only points into doc_ and datatype_, so both must be set before it. The null
    // OutputFile sends the job to the printer rather than to a file.
    docInfo1W info{doc_.c_str(), nullptr, datatype_.c_str()};
    // Level 1 tells winspool to read the argument as DOC_INFO_1W. The result is the job's number,
    // or 0 on failure.
    job_ =
        static_cast<int>(Winspool::get().StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&info)));
    if (job_ == 0) return core::fail(lastError());
    return {};
  }

  core::Result<void> startPage() override {
    if (!Winspool::get().StartPagePrinter(h_)) return core::fail(lastError());
    return {};
  }

  core::Result<uint32_t> write(std::string_view data) override {
    DWORD written = 0;
    if (!Winspool::get().WritePrinter(h_, const_cast<char*>(data.data()),
                                      static_cast<DWORD>(data.size()), &written))
      return core::fail(lastError());
    // This is winspool's count, not data.size(); the caller has to compare the two to notice a
    // short write.
    return static_cast<uint32_t>(written);
  }

  int jobId() const override { return job_; }
  void endPage() override { Winspool::get().EndPagePrinter(h_); }
  void endDoc() override { Winspool::get().EndDocPrinter(h_); }
  void close() override { Winspool::get().ClosePrinter(h_); }

 private:
  HANDLE h_ = nullptr;
  int job_ = 0;
  std::wstring doc_, datatype_;
};

}  // namespace

std::unique_ptr<PrintQueue> newSystemPrintQueue() {
  return std::make_unique<WinPrintQueue>();
}

core::Result<std::vector<std::string>> ListSystemPrinters() {
  const Winspool& w = Winspool::get();
  if (w.loadError)
    return core::failWrap("EnumPrintersW failed", core::Error(core::winErrorText(w.loadError)));
  // Covers the local printers and the user's connections to network printers.
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, count = 0;
  // The first call only learns the size; its own result says nothing more.
  w.EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
  std::vector<std::string> names;
  if (needed == 0) return names;
  // The size includes the names as well as the entries that point to them, so buf must live until
  // the names are copied.
  std::vector<BYTE> buf(needed);
  // If the list has outgrown buf since the first call, this fails instead of returning part of it.
  if (!w.EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count))
    return core::failWrap("EnumPrintersW failed", lastError());
  auto* entries = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) {
    if (!entries[i].pPrinterName) continue;
    std::string name = utf16PtrToString(reinterpret_cast<const char16_t*>(entries[i].pPrinterName));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace spooler
