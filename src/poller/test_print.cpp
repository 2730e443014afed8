// The local test print from the web UI or the tray: no store, no ack, no dedupe.
#include <optional>

#include "escpos/builder.h"
#include "gdi/builtin_docs.h"
#include "poller/poller.h"

namespace poller {

namespace {
constexpr const char* kTestOrder = "TEST";
}

// Hands printDocumentOrBytes both a drawn document and raw bytes to choose from; asDocument in the
// outcome says which was used. Both failures, no spooler and a failed print, go to the activity
// list and back to the caller.
core::Result<void> Poller::PrintLocalTestPage() {
  config::Config cfg = store_->Get();
  auto out = spoolerFactory_(cfg);
  if (!out) {
    board_.addActivity(kLevelError, "", "", "Test print failed: " + out.error().message);
    return std::unexpected(out.error());
  }
  const spooler::SpoolerPtr& output = *out;

  // What was printed, for its picture.
  std::optional<gdi::Document> printedDoc;
  std::string printedBytes;
  // The callbacks write to the two locals above by reference, and keep a copy only while pictures_
  // is set, because the original is handed over to be printed.
  const spooler::PrintOutcome printed = spooler::printDocumentOrBytes(
      output, {.documentName = "Kestrovia Local Driver Test",
               .document =
                   [&] {
                     gdi::Document doc =
                         gdi::BuildLocalTestDocument(cfg.WindowsPrinterName, cfg.DeviceUID);
                     if (pictures_) printedDoc = doc;
                     return doc;
                   },
               .bytesName = "Kestrovia Local Test",
               .bytes = [&]() -> core::Result<std::string> {
                 std::string ticket = escpos::BuildLocalTestTicket(output->Name(), cfg.DeviceUID);
                 if (pictures_) printedBytes = ticket;
                 return ticket;
               }});
  if (!printed.result) {
    board_.addActivity(
        kLevelError, "", kTestOrder,
        (printed.asDocument ? "GDI test print error: " : "Test print write error: ") +
            printed.result.error().message);
    return printed.result;
  }
  // Reached after a successful print. With pictures_ off, printedDoc stays unset and the byte
  // string empty, so the second branch runs with empty bytes. The preview it returns feeds both
  // the note in the text and the activity entry.
  const std::string preview = printedDoc ? queueDocumentPicture(std::move(*printedDoc))
                                         : queueReceiptPicture(std::move(printedBytes), {});
  board_.addActivity(kLevelInfo, "", kTestOrder,
                     (printed.asDocument ? "Printed graphical GDI test page to "
                                         : "Printed local hardware test ticket to ") +
                         output->Name() + pictureNote(preview),
                     preview);
  return {};
}

}  // namespace poller
