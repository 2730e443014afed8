// The print-queue calls the RAW output makes, as a thin interface so the output's order of
// acquisition and clean-up is the same on every platform and can be checked with a fake.
// Windows maps it onto winspool (print_queue_win.cpp), Linux onto a CUPS queue
// (print_queue_cups.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace spooler {

// One object serves one job: open, startDoc, startPage, write, then the matching ends.
class PrintQueue {
 public:
  // The platform's name of each fallible call, the lead of its error message.
  struct CallNames {
    std::string open, startDoc, startPage, write, finish;
  };

  virtual ~PrintQueue() = default;
  virtual const CallNames& callNames() const = 0;
  // Each returns the system's error for a failed call.
  virtual core::Result<void> open(const std::u16string& printerName) = 0;
  virtual core::Result<void> startDoc(const std::u16string& docName,
                                      const std::u16string& datatype) = 0;
  virtual core::Result<void> startPage() = 0;
  // Returns how many bytes the queue took.
  virtual core::Result<uint32_t> write(std::string_view data) = 0;
  // Hands the completely written job over for printing where that is a separate step that
  // can fail (CUPS); winspool has none.
  virtual core::Result<void> finish() { return {}; }
  // The system's number of the job once startDoc succeeded (0 where it gives none).
  virtual int jobId() const { return 0; }
  // Results ignored: a job that has started is always ended, never aborted.
  virtual void endPage() = 0;
  virtual void endDoc() = 0;
  virtual void close() = 0;
};

using PrintQueueFactory = std::function<std::unique_ptr<PrintQueue>()>;

// The platform's queue calls (winspool or CUPS).
std::unique_ptr<PrintQueue> newSystemPrintQueue();

}  // namespace spooler
