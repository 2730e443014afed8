/*
 * Picks the source of a job's drawing: its own document, copied so the job stays unchanged, or one
 * built from preview lines.
 */
#include "poller/job_document.h"

#include "gdi/builtin_docs.h"

namespace poller {

gdi::Document jobToGDIDocument(const AgentJob& job) {
  if (job.PrintIR && !job.PrintIR->Copies.empty()) {
    gdi::Document d = *job.PrintIR;
    if (d.PaperSize.empty()) d.PaperSize = job.PaperSize;
    if (d.PaperWidthMM < 1) d.PaperWidthMM = job.PaperWidthMM;
    if (d.PaperHeightMM < 1) d.PaperHeightMM = job.PaperHeightMM;
    // Zero stays zero when the job has no margin either, leaving Normalize to supply its default.
    if (d.MarginMM < 1 && job.MarginMM > 0) d.MarginMM = job.MarginMM;
    if (d.Locale.empty()) d.Locale = job.Locale;
    return d.Normalize();
  }
  return gdi::BuildFallbackDocument(job.PreviewLines, job.PaperSize, job.PaperWidthMM, job.Locale);
}

int64_t maxCopiesCount(const gdi::Document& doc) {
  return doc.Copies.empty() ? 1 : static_cast<int64_t>(doc.Copies.size());
}

}  // namespace poller
