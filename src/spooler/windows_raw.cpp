#include "spooler/windows_raw.h"

namespace spooler {

std::shared_ptr<WindowsRawSpooler> NewWindowsRawSpooler(std::string printerName) {
  return std::make_shared<WindowsRawSpooler>(std::move(printerName));
}

// Until the print-queue layer lands, a write must never pretend to have printed.
core::Result<void> WindowsRawSpooler::WriteRaw(const std::string&, std::string_view) {
  return core::fail("Windows RAW output is not available in this build");
}

}  // namespace spooler
