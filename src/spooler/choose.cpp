/*
 * Turns the configured mode into a ready output, or just into that output's name. Both paths first
 * run the same private check, which validates the printer name or host the mode needs, and then
 * switch on its result. A failed check becomes an error when building, but falls back to the mode
 * text when naming.
 */
#include "spooler/choose.h"

#include "spooler/driver/driver_output.h"
#include "spooler/lan/tcp9100.h"
#include "spooler/preview.h"
#include "spooler/queue/raw_queue_output.h"

namespace spooler {

namespace {

enum class Choice { Driver, Queue, LAN, Preview };

// The one reading of output_mode that both building and naming an output go through.
core::Result<Choice> choose(const config::Config& cfg) {
  const std::string& mode = cfg.OutputMode;
  if (mode == config::kModeGDI || mode == config::kModeRaw) {
    // Only the field the chosen mode needs is checked, so windows_raw with a LAN host but no
    // printer name still fails here.
    if (cfg.WindowsPrinterName.empty()) return core::fail("Windows printer name is not configured");
    return mode == config::kModeGDI ? Choice::Driver : Choice::Queue;
  }
  if (mode == config::kModeLAN) {
    if (cfg.LANHost.empty()) return core::fail("LAN printer IP/host is not configured");
    return Choice::LAN;
  }
  if (mode == config::kModePreview) return Choice::Preview;
  return core::fail("unsupported output_mode: " + mode);
}

}  // namespace

core::Result<SpoolerPtr> FromConfig(config::Config cfg) {
  auto choice = choose(cfg);
  if (!choice) return core::fail(choice.error());
  switch (*choice) {
    case Choice::Driver:
      return SpoolerPtr(NewWindowsGDISpooler(cfg.WindowsPrinterName));
    case Choice::Queue:
      return SpoolerPtr(NewWindowsRawSpooler(cfg.WindowsPrinterName));
    case Choice::LAN:
      return SpoolerPtr(NewTCPSpooler(cfg.LANHost, cfg.LANPort));
    case Choice::Preview:
      break;
  }
  return SpoolerPtr(NewPreviewSpooler());
}

std::string outputName(const config::Config& cfg) {
  auto choice = choose(cfg);
  if (!choice) return cfg.OutputMode;
  switch (*choice) {
    case Choice::Driver:
      return WindowsGDISpooler::nameFor(cfg.WindowsPrinterName);
    case Choice::Queue:
      return WindowsRawSpooler::nameFor(cfg.WindowsPrinterName);
    case Choice::LAN:
      return TCPSpooler::nameFor(cfg.LANHost, lanPortOrDefault(cfg.LANPort));
    case Choice::Preview:
      break;
  }
  return PreviewSpooler::nameFor();
}

}  // namespace spooler
