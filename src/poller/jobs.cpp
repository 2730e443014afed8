// What happens to one delivered job, from dedupe to acknowledgement.
//
// A job already printed is only acknowledged again. Otherwise it is noted as started in the
// journal, sent to the poll's output (its print document to a driver output, its bytes to any
// other), remembered as printed before the success ack is sent (so a lost ack can only lead
// to a re-ack, never a reprint), and its picture is queued after the ack. A job that cannot
// be read or printed is acknowledged as failed and is printed again if the store delivers it
// again. Each job leaves exactly one activity entry (plus one when the journal cannot be
// written).
//
// A job without a token can be neither acknowledged nor deduplicated, so it is never printed
// (each delivery would print it again); it is reported once per order. A job the journal
// shows started twice without an outcome has stopped the agent twice (a crash loop, or a
// printer that hangs it): it is acknowledged failed instead of being started a third time.
#include <optional>

#include "core/text.h"
#include "escpos/builder.h"
#include "poller/job_document.h"
#include "poller/poller.h"
#include "poller/protocol.h"

namespace poller {

namespace {

// Starts without an outcome after which a job is no longer started.
constexpr int kMaxUnfinishedStarts = 2;

// How the job's printer reads its bytes: the roll the job names (58 mm when it says so) and
// the table its code page names.
escpos::ReadOptions receiptOptions(const AgentJob& job) {
  const bool narrow = job.PaperSize == "58mm" || (job.PaperWidthMM > 0 && job.PaperWidthMM <= 60);
  return {.PaperWidthMM = narrow ? 58 : 80, .DefaultTable = escpos::codeTableFor(job.Codepage)};
}

// What went to the output for one job: the outcome, what was sent (for the activity entry)
// and, when pictures are made, a copy of what was printed.
struct SentJob {
  spooler::PrintOutcome outcome;
  std::string detail;
  std::optional<gdi::Document> doc;
  std::string bytes;
};

gdi::Document decodeDocument(const AgentJob& job, SentJob& sent, bool keepCopy) {
  gdi::Document doc = jobToGDIDocument(job);
  sent.detail = "GDI " + doc.PaperSize + ", " + std::to_string(maxCopiesCount(doc)) + " copy(s)";
  if (keepCopy) sent.doc = doc;
  return doc;
}

core::Result<std::string> decodeBytes(const AgentJob& job, SentJob& sent, bool keepCopy) {
  auto built = escpos::DecodeOrBuild(job.EscPosBase64, job.PreviewLines, job.Codepage);
  if (!built) return core::fail(built.error());
  sent.detail =
      core::asciiUpper(job.Codepage) + ", " + std::to_string(built->bytes.size()) + " bytes";
  if (built->replaced > 0)
    sent.detail += ", " + std::to_string(built->replaced) +
                   (built->replaced == 1 ? " character not in " : " characters not in ") +
                   std::string(escpos::tableName(built->table));
  if (keepCopy) sent.bytes = built->bytes;
  return std::move(built->bytes);
}

// The output alone chooses: a driver output takes the document, any other the bytes.
SentJob printJob(const spooler::SpoolerPtr& output, const AgentJob& job, bool keepCopy) {
  const std::string docName = "Kestrovia Order #" + job.OrderNumber;
  SentJob sent;
  sent.outcome = spooler::printDocumentOrBytes(
      output, {.documentName = docName,
               .document = [&] { return decodeDocument(job, sent, keepCopy); },
               .bytesName = docName,
               .bytes = [&] { return decodeBytes(job, sent, keepCopy); }});
  return sent;
}

void recordJob(StatusBoard& board, const AgentJob& job, const char* level,
               const std::string& message, const std::string& previewID = "") {
  board.addActivity(level, job.JobToken, job.OrderNumber, message, previewID);
}

// Why this print is a reprint, for its activity entry; empty for a first print.
std::string reprintNote(bool reprint, bool cutByStop) {
  if (!reprint) return "";
  if (cutByStop)
    return " (printed again: the agent's stop gave up on it before and reset the printer "
           "connection; that ticket is cut short)";
  return " (printed again: the agent stopped while printing it before; a LAN printer's "
         "connection was reset, so that ticket is cut short)";
}

void recordPrinted(StatusBoard& board, const AgentJob& job, const std::string& outputName,
                   const SentJob& sent, const core::Result<void>& ack, const std::string& again,
                   const std::string& preview, const std::string& pictureNote) {
  if (!ack) {
    recordJob(board, job, kLevelWarn,
              "Printed locally, but ACK failed (protected by dedupe): " + ack.error().message +
                  again + pictureNote,
              preview);
    return;
  }
  recordJob(board, job, kLevelInfo,
            "Printed Order #" + job.OrderNumber + " (" + core::asciiUpper(job.Locale) + ", " +
                sent.detail + ") -> " + outputName + again + pictureNote,
            preview);
}

}  // namespace

JobOutcome Poller::processJob(const core::Context& ctx, const spooler::SpoolerPtr& output,
                              const config::Config& cfg, const AgentJob& job) {
  if (job.JobToken.empty()) {
    if (untokenedOrders_.insert(job.OrderNumber).second)
      recordJob(board_, job, kLevelError,
                "the store sent a job without a token (order " + job.OrderNumber + ")");
    return JobOutcome::Failed;
  }
  if (seen_.contains(job.JobToken)) return reackPrinted(ctx, cfg, job);
  if (job.ReadError) {
    ackFailure(ctx, cfg, job, *job.ReadError);
    recordJob(board_, job, kLevelError, "Job not printed: " + job.ReadError->message);
    return JobOutcome::Failed;
  }

  int earlierStarts = 0;
  if (auto it = unfinished_.find(job.JobToken); it != unfinished_.end()) {
    earlierStarts = it->second;
    unfinished_.erase(it);
  }
  const bool cut = cutByStop_.erase(job.JobToken) > 0;
  if (earlierStarts >= kMaxUnfinishedStarts) {
    const core::Error err(
        "the agent stopped twice while printing this order; check the printer and reprint it "
        "from the store");
    ackFailure(ctx, cfg, job, err);
    recordJob(board_, job, kLevelError, "Job not printed: " + err.message);
    return JobOutcome::Failed;
  }

  // Noted before the print, so that after a crash mid-print the reprint says so.
  if (journal_) journal_->started(job.JobToken);
  setInHand(job.JobToken);
  SentJob sent = printJob(output, job, pictures_ != nullptr);
  setInHand("");
  if (!sent.outcome.result) {
    ackFailure(ctx, cfg, job, sent.outcome.result.error());
    recordJob(board_, job, kLevelError,
              (sent.outcome.asDocument ? "Driver GDI print failed: " : "Hardware write failed: ") +
                  sent.outcome.result.error().message);
    return JobOutcome::Failed;
  }

  rememberPrinted(job);
  auto ack = calls_.sendAck(ctx, job.JobToken, true, "", cfg);
  // Drawn on the picture maker's task, after the ack: the next job does not wait for it.
  const std::string preview = sent.doc
                                  ? queueDocumentPicture(std::move(*sent.doc))
                                  : queueReceiptPicture(std::move(sent.bytes), receiptOptions(job));
  recordPrinted(board_, job, output->Name(), sent, ack, reprintNote(earlierStarts > 0, cut),
                preview, pictureNote(preview));
  return JobOutcome::Printed;
}

JobOutcome Poller::reackPrinted(const core::Context& ctx, const config::Config& cfg,
                                const AgentJob& job) {
  auto ack = calls_.sendAck(ctx, job.JobToken, true, "", cfg);
  if (!ack)
    recordJob(board_, job, kLevelWarn, "Deduped job re-ACK failed: " + ack.error().message);
  else
    recordJob(board_, job, kLevelInfo, "Deduplicated already-printed job and confirmed ACK");
  return JobOutcome::Reacked;
}

// A failure ack's own outcome is not reported: the store hands the job out again anyway.
void Poller::ackFailure(const core::Context& ctx, const config::Config& cfg, const AgentJob& job,
                        const core::Error& err) {
  if (journal_) journal_->failed(job.JobToken);
  (void)calls_.sendAck(ctx, job.JobToken, false, err.message, cfg);
}

// Remembered before the ack, so a lost ack can only lead to a re-ack, never a reprint.
void Poller::rememberPrinted(const AgentJob& job) {
  seen_.remember(job.JobToken);
  if (journal_) journal_->printed(job.JobToken);
  board_.countPrinted();
  if (!journal_) return;
  if (std::string problem = journal_->takeWriteProblem(); !problem.empty())
    recordJob(board_, job, kLevelWarn,
              "Printed-jobs journal cannot be written (" + problem +
                  "); printed jobs are remembered only until the agent stops");
}

}  // namespace poller
