#include "spooler/spooler.h"

#include "spooler/preview.h"
#include "spooler/lan/tcp9100.h"
#include "spooler/driver/windows_gdi.h"
#include "spooler/queue/windows_raw.h"

namespace spooler {

core::Result<SpoolerPtr> FromConfig(config::Config cfg) {
  const std::string& mode = cfg.OutputMode;
  if (mode == config::kModeGDI || mode == config::kModeRaw) {
    if (cfg.WindowsPrinterName.empty()) return core::fail("Windows printer name is not configured");
    if (mode == config::kModeGDI) return SpoolerPtr(NewWindowsGDISpooler(cfg.WindowsPrinterName));
    return SpoolerPtr(NewWindowsRawSpooler(cfg.WindowsPrinterName));
  }
  if (mode == config::kModeLAN) {
    if (cfg.LANHost.empty()) return core::fail("LAN printer IP/host is not configured");
    return SpoolerPtr(NewTCPSpooler(cfg.LANHost, cfg.LANPort));
  }
  if (mode == config::kModePreview) return SpoolerPtr(NewPreviewSpooler());
  return core::fail("unsupported output_mode: " + mode);
}

}  // namespace spooler
