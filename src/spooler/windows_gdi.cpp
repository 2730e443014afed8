#include "spooler/windows_gdi.h"

#include "gdi/document.h"

namespace spooler {

std::shared_ptr<WindowsGDISpooler> NewWindowsGDISpooler(std::string printerName) {
  return std::make_shared<WindowsGDISpooler>(std::move(printerName));
}

// Until the page renderer lands, a write must never pretend to have printed.
core::Result<void> WindowsGDISpooler::WriteRaw(const std::string&, std::string_view) {
  return core::fail("Windows driver output is not available in this build");
}

core::Result<void> WindowsGDISpooler::WriteDocument(const std::string&, gdi::Document) {
  return core::fail("Windows driver output is not available in this build");
}

}  // namespace spooler
