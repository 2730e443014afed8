// The RAW output: bytes handed unchanged to a print queue (winspool on Windows, CUPS on Linux).
#pragma once

#include <memory>
#include <string>

#include "spooler/queue/print_queue.h"
#include "spooler/spooler.h"

namespace spooler {

class WindowsRawSpooler : public Spooler {
 public:
  explicit WindowsRawSpooler(std::string printerName) : printerName_(std::move(printerName)) {}
  // Tests hand in their own queue calls; by default each write uses the system's.
  WindowsRawSpooler(std::string printerName, PrintQueueFactory queues)
      : printerName_(std::move(printerName)), queues_(std::move(queues)) {}
  static std::string nameFor(const std::string& printerName) {
    return "Windows RAW (" + printerName + ")";
  }
  std::string Name() const override { return nameFor(printerName_); }
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;

 private:
  const std::string printerName_;
  const PrintQueueFactory queues_;
};

// The name a job shows in the queue when the caller gives none.
inline constexpr const char* kDefaultReceiptDocName = "Kestrovia Receipt";

std::shared_ptr<WindowsRawSpooler> NewWindowsRawSpooler(std::string printerName);

}  // namespace spooler
