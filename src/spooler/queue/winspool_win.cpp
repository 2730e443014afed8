/*
 * Loads winspool.drv once per process and fills a table of function pointers from it, which
 * callers reach through Winspool::get() and must check for loadError before use.
 */
#include "spooler/queue/winspool_win.h"

namespace spooler {
namespace {

template <typename F>
void bind(HMODULE m, F& fn, const char* name) {
  // Null when the library has no such export.
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

Winspool load() {
  Winspool w;
  // Not freed again after success, as the pointers are valid only while the library is loaded.
  HMODULE m = LoadLibraryW(L"winspool.drv");
  if (!m) {
    w.loadError = GetLastError();
    return w;
  }
  bind(m, w.OpenPrinterW, "OpenPrinterW");
  bind(m, w.StartDocPrinterW, "StartDocPrinterW");
  bind(m, w.StartPagePrinter, "StartPagePrinter");
  bind(m, w.WritePrinter, "WritePrinter");
  bind(m, w.EndPagePrinter, "EndPagePrinter");
  bind(m, w.EndDocPrinter, "EndDocPrinter");
  bind(m, w.ClosePrinter, "ClosePrinter");
  bind(m, w.EnumPrintersW, "EnumPrintersW");
  bind(m, w.GetPrinterW, "GetPrinterW");
  bind(m, w.GetJobW, "GetJobW");
  // GetPrinterW and GetJobW are left out on purpose: the queue watch tests those two itself.
  if (!w.OpenPrinterW || !w.StartDocPrinterW || !w.StartPagePrinter || !w.WritePrinter ||
      !w.EndPagePrinter || !w.EndDocPrinter || !w.ClosePrinter || !w.EnumPrintersW)
    w.loadError = ERROR_PROC_NOT_FOUND;
  return w;
}

}  // namespace

const Winspool& Winspool::get() {
  // A failed load is kept as well and not tried again.
  static const Winspool w = load();
  return w;
}

}  // namespace spooler
