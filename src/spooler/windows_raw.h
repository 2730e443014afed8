// The RAW output: bytes handed unchanged to a print queue (winspool on Windows, CUPS on Linux).
#pragma once

#include <memory>
#include <string>

#include "spooler/spooler.h"

namespace spooler {

class WindowsRawSpooler : public Spooler {
 public:
  explicit WindowsRawSpooler(std::string printerName) : printerName_(std::move(printerName)) {}
  std::string Name() const override { return "Windows RAW (" + printerName_ + ")"; }
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;
  const std::string& printerName() const { return printerName_; }

 private:
  const std::string printerName_;
};

std::shared_ptr<WindowsRawSpooler> NewWindowsRawSpooler(std::string printerName);

}  // namespace spooler
