// What happens to one delivered job, from dedupe to acknowledgement.
#include <optional>

#include "core/text.h"
#include "escpos/builder.h"
#include "poller/job_document.h"
#include "poller/poller.h"
#include "poller/protocol.h"

namespace poller {

namespace {

// How the job's printer reads its bytes: the roll the job names (58 mm when it says so) and
// the table its code page names.
escpos::ReadOptions receiptOptions(const AgentJob& job) {
  const bool narrow = job.PaperSize == "58mm" || (job.PaperWidthMM > 0 && job.PaperWidthMM <= 60);
  return {.PaperWidthMM = narrow ? 58 : 80, .DefaultTable = escpos::codeTableFor(job.Codepage)};
}

}  // namespace

void Poller::processJob(const core::Context& ctx, const core::Result<spooler::SpoolerPtr>& out,
                        const config::Config& cfg, const AgentJob& job) {
  auto activity = [&](const char* level, const std::string& message) {
    addActivity(level, job.JobToken, job.OrderNumber, message);
  };
  // A failure ack's own outcome is not reported: the store hands the job out again anyway.
  auto ackFailure = [&](const core::Error& err) {
    (void)calls_.sendAck(ctx, job.JobToken, false, err.message, cfg);
  };

  if (wasAlreadyPrinted(job.JobToken)) {
    auto ack = calls_.sendAck(ctx, job.JobToken, true, "", cfg);
    if (!ack)
      activity(kLevelWarn, "Deduped job re-ACK failed: " + ack.error().message);
    else
      activity(kLevelInfo, "Deduplicated already-printed job and confirmed ACK");
    return;
  }

  if (!out) {
    ackFailure(out.error());
    activity(kLevelError, "Spooler unavailable: " + out.error().message);
    return;
  }
  const spooler::SpoolerPtr& output = *out;
  const std::string docName = "Kestrovia Order #" + job.OrderNumber;

  std::string detail;
  // What was printed, for its picture after the ack.
  std::optional<gdi::Document> printedDoc;
  std::string printedBytes;
  if (spooler::DocumentSpooler* ds = spooler::asDocumentSpooler(output)) {
    gdi::Document doc = jobToGDIDocument(job);
    detail = "GDI " + doc.PaperSize + ", " + std::to_string(maxCopiesCount(doc)) + " copy(s)";
    if (pictures_) printedDoc = doc;
    auto written = ds->WriteDocument(docName, std::move(doc));
    if (!written) {
      ackFailure(written.error());
      activity(kLevelError, "Driver GDI print failed: " + written.error().message);
      return;
    }
  } else {
    auto bytes = escpos::DecodeOrBuild(job.EscPosBase64, job.PreviewLines, job.Codepage);
    auto written = bytes ? output->WriteRaw(docName, bytes->bytes)
                         : core::Result<void>(std::unexpected(bytes.error()));
    if (!written) {
      ackFailure(written.error());
      activity(kLevelError, "Hardware write failed: " + written.error().message);
      return;
    }
    detail = core::asciiUpper(job.Codepage) + ", " + std::to_string(bytes->bytes.size()) + " bytes";
    if (pictures_) printedBytes = std::move(bytes->bytes);
    if (bytes->replaced > 0) {
      detail += ", " + std::to_string(bytes->replaced) +
                (bytes->replaced == 1 ? " character not in " : " characters not in ") +
                std::string(escpos::tableName(bytes->table));
    }
  }

  // Remembered before the ack, so a lost ack can only lead to a re-ack, never a reprint.
  markPrintedLocally(job.JobToken);
  countPrinted();

  auto ack = calls_.sendAck(ctx, job.JobToken, true, "", cfg);
  // Drawn on the picture maker's task, after the ack: the next job does not wait for it.
  const std::string preview =
      printedDoc ? queueDocumentPicture(std::move(*printedDoc))
                 : queueReceiptPicture(std::move(printedBytes), receiptOptions(job));
  if (!ack) {
    addActivity(kLevelWarn, job.JobToken, job.OrderNumber,
                "Printed locally, but ACK failed (protected by dedupe): " + ack.error().message,
                preview);
    return;
  }
  addActivity(kLevelInfo, job.JobToken, job.OrderNumber,
              "Printed Order #" + job.OrderNumber + " (" + core::asciiUpper(job.Locale) + ", " +
                  detail + ") -> " + output->Name(),
              preview);
}

}  // namespace poller
