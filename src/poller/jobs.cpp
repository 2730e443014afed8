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

JobOutcome Poller::processJob(const core::Context& ctx,
                              const core::Result<spooler::SpoolerPtr>& out,
                              const config::Config& cfg, const AgentJob& job) {
  auto activity = [&](const char* level, const std::string& message) {
    addActivity(level, job.JobToken, job.OrderNumber, message);
  };
  // A failure ack's own outcome is not reported: the store hands the job out again anyway.
  auto ackFailure = [&](const core::Error& err) {
    if (journal_) journal_->failed(job.JobToken);
    (void)calls_.sendAck(ctx, job.JobToken, false, err.message, cfg);
  };

  if (wasAlreadyPrinted(job.JobToken)) {
    auto ack = calls_.sendAck(ctx, job.JobToken, true, "", cfg);
    if (!ack)
      activity(kLevelWarn, "Deduped job re-ACK failed: " + ack.error().message);
    else
      activity(kLevelInfo, "Deduplicated already-printed job and confirmed ACK");
    return JobOutcome::Reacked;
  }

  if (job.ReadError) {
    if (!job.JobToken.empty()) ackFailure(*job.ReadError);
    activity(kLevelError, "Job not printed: " + job.ReadError->message);
    return JobOutcome::Failed;
  }

  if (!out) {
    ackFailure(out.error());
    activity(kLevelError, "Spooler unavailable: " + out.error().message);
    return JobOutcome::Failed;
  }
  const spooler::SpoolerPtr& output = *out;
  const std::string docName = "Kestrovia Order #" + job.OrderNumber;
  // Noted before the print, so that after a crash mid-print the reprint says so.
  if (journal_) journal_->started(job.JobToken);
  const bool reprint = unfinished_.erase(job.JobToken) > 0;

  std::string detail;  // what was sent, for the activity entry
  // What was printed, for its picture after the ack.
  std::optional<gdi::Document> printedDoc;
  std::string printedBytes;
  const spooler::PrintOutcome printed = spooler::printDocumentOrBytes(
      output,
      {.documentName = docName,
       .document =
           [&] {
             gdi::Document doc = jobToGDIDocument(job);
             detail =
                 "GDI " + doc.PaperSize + ", " + std::to_string(maxCopiesCount(doc)) + " copy(s)";
             if (pictures_) printedDoc = doc;
             return doc;
           },
       .bytesName = docName,
       .bytes = [&]() -> core::Result<std::string> {
         auto built = escpos::DecodeOrBuild(job.EscPosBase64, job.PreviewLines, job.Codepage);
         if (!built) return core::fail(built.error());
         detail =
             core::asciiUpper(job.Codepage) + ", " + std::to_string(built->bytes.size()) + " bytes";
         if (built->replaced > 0)
           detail += ", " + std::to_string(built->replaced) +
                     (built->replaced == 1 ? " character not in " : " characters not in ") +
                     std::string(escpos::tableName(built->table));
         if (pictures_) printedBytes = built->bytes;
         return std::move(built->bytes);
       }});
  if (!printed.result) {
    ackFailure(printed.result.error());
    activity(kLevelError,
             (printed.asDocument ? "Driver GDI print failed: " : "Hardware write failed: ") +
                 printed.result.error().message);
    return JobOutcome::Failed;
  }

  // Remembered before the ack, so a lost ack can only lead to a re-ack, never a reprint.
  markPrintedLocally(job.JobToken);
  countPrinted();
  if (journal_) {
    if (std::string problem = journal_->takeWriteProblem(); !problem.empty())
      activity(kLevelWarn, "Printed-jobs journal cannot be written (" + problem +
                               "); printed jobs are remembered only until the agent stops");
  }
  const std::string again =
      reprint
          ? " (printed again: the agent stopped while printing it before; that ticket may be cut)"
          : "";

  auto ack = calls_.sendAck(ctx, job.JobToken, true, "", cfg);
  // Drawn on the picture maker's task, after the ack: the next job does not wait for it.
  const std::string preview =
      printedDoc ? queueDocumentPicture(std::move(*printedDoc))
                 : queueReceiptPicture(std::move(printedBytes), receiptOptions(job));
  if (!ack) {
    addActivity(
        kLevelWarn, job.JobToken, job.OrderNumber,
        "Printed locally, but ACK failed (protected by dedupe): " + ack.error().message + again,
        preview);
    return JobOutcome::Printed;
  }
  addActivity(kLevelInfo, job.JobToken, job.OrderNumber,
              "Printed Order #" + job.OrderNumber + " (" + core::asciiUpper(job.Locale) + ", " +
                  detail + ") -> " + output->Name() + again,
              preview);
  return JobOutcome::Printed;
}

}  // namespace poller
