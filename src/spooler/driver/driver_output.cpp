#include "spooler/driver/driver_output.h"

#include <vector>

#include "gdi/builtin_docs.h"
#include "gdi/document.h"
#include "gdi/logo.h"
#include "spooler/driver/gdi_device.h"
#include "spooler/driver/gdi_renderer.h"
#include "spooler/queue/queue_watch.h"

namespace spooler {

std::shared_ptr<WindowsGDISpooler> NewWindowsGDISpooler(std::string printerName) {
  return std::make_shared<WindowsGDISpooler>(std::move(printerName));
}

// Raw bytes on a page printer: print them as plain text lines on a 4 x 6 inch page.
core::Result<void> WindowsGDISpooler::WriteRaw(const std::string& docName, std::string_view data) {
  if (data.empty()) return {};
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = data.find('\n', start);
    lines.emplace_back(data.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return WriteDocument(docName, gdi::BuildFallbackDocument(lines, "4x6in", 102, "en"));
}

core::Result<void> WindowsGDISpooler::WriteDocument(const std::string& docName, gdi::Document doc) {
  // A printer the system marks off-line, paused or in error gets no job (a test device has
  // no queue to ask).
  if (!device_) {
    if (std::string problem = systemQueueWatch().printerProblem(printerName_); !problem.empty())
      return core::fail(problem);
  }
  int32_t job = 0;
  auto printed = renderDocument(
      device_ ? *device_ : systemGdiDevice(), printerName_, docName, std::move(doc),
      [](const core::Context& ctx, std::string_view url) { return gdi::FetchLogoDIB(ctx, url); },
      &job);
  if (!printed || device_) return printed;
  // Followed like a RAW job: one the queue fails is not counted as printed.
  return followJob(systemQueueWatch(), printerName_, job);
}

}  // namespace spooler
