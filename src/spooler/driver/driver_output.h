// The driver output: print documents planned and drawn through the printer's own driver
// (GDI on Windows; cairo to a PDF job on a CUPS queue on Linux).
#pragma once

#include <memory>
#include <string>

#include "spooler/spooler.h"

namespace spooler {

class GdiDevice;

class WindowsGDISpooler : public DocumentSpooler {
 public:
  explicit WindowsGDISpooler(std::string printerName) : printerName_(std::move(printerName)) {}
  // Tests draw on their own device instead of the system's printers.
  WindowsGDISpooler(std::string printerName, GdiDevice* device)
      : printerName_(std::move(printerName)), device_(device) {}
  static std::string nameFor(const std::string& printerName) {
    return "Windows Driver GDI (" + printerName + ")";
  }
  std::string Name() const override { return nameFor(printerName_); }
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;
  core::Result<void> WriteDocument(const std::string& docName, gdi::Document doc) override;

 private:
  const std::string printerName_;
  GdiDevice* const device_ = nullptr;
};

std::shared_ptr<WindowsGDISpooler> NewWindowsGDISpooler(std::string printerName);

}  // namespace spooler
