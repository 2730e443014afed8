// The local test print from the web UI or the tray: no store, no ack, no dedupe.
#include "escpos/builder.h"
#include "gdi/builtin_docs.h"
#include "poller/poller.h"

namespace poller {

namespace {
constexpr const char* kTestOrder = "TEST";
}

core::Result<void> Poller::PrintLocalTestPage() {
  config::Config cfg = store_->Get();
  auto out = spoolerFactory_(cfg);
  if (!out) {
    addActivity(kLevelError, "", "", "Test print failed: " + out.error().message);
    return std::unexpected(out.error());
  }
  const spooler::SpoolerPtr& output = *out;

  if (spooler::DocumentSpooler* ds = spooler::asDocumentSpooler(output)) {
    gdi::Document doc = gdi::BuildLocalTestDocument(cfg.WindowsPrinterName, cfg.DeviceUID);
    auto written = ds->WriteDocument("Kestrovia Local Driver Test", doc);
    if (!written) {
      addActivity(kLevelError, "", kTestOrder, "GDI test print error: " + written.error().message);
      return written;
    }
    addActivity(kLevelInfo, "", kTestOrder, "Printed graphical GDI test page to " + output->Name(),
                queueDocumentPicture(std::move(doc)));
    return {};
  }

  std::string ticket = escpos::BuildLocalTestTicket(output->Name(), cfg.DeviceUID);
  auto written = output->WriteRaw("Kestrovia Local Test", ticket);
  if (!written) {
    addActivity(kLevelError, "", kTestOrder, "Test print write error: " + written.error().message);
    return written;
  }
  addActivity(kLevelInfo, "", kTestOrder, "Printed local hardware test ticket to " + output->Name(),
              queueReceiptPicture(std::move(ticket), {}));
  return {};
}

}  // namespace poller
