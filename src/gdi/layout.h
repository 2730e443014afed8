// Page planning: lays a print document out into pages of draw commands in device pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "gdi/document.h"
#include "gdi/text_fit.h"

namespace gdi {

// Loads the picture of an "image" operation from its URL (exactly as written). A failure
// leaves the picture out of the pages.
using PictureLoader = std::function<core::Result<BGRBitmapPtr>(const std::string& url)>;

// Device geometry the planner lays out for.
struct PageMetrics {
  int64_t DpiX = 0;      // 0 or less: 203
  int64_t DpiY = 0;      // 0 or less: DpiX
  int64_t WidthPx = 0;   // printable width; 0 or less: the paper width
  int64_t HeightPx = 0;  // printable height; 0 or less: the paper height, else A4 height
  // A roll without page length on a very tall device page: one long page per copy.
  bool Continuous = false;
};

// The pages of all copies in printing order (first copy first), each with its commands in
// painting order. Normalises the document first; never fails: a QR operation whose data is
// too long for any QR code is left out. loader may be empty, in which
// case "image" operations are skipped. Every text width comes from measurer.
std::vector<Page> PlanDocument(const PageMetrics& metrics, TextMeasurer& measurer,
                               const PictureLoader& loader, const Document& doc);

// Far above any receipt, label or packing list (a 40-page A4 list plans to ~5,000), far below
// what would exhaust a shop PC's memory (each command takes ~150 bytes): a document from a
// broken or hostile store cannot take the agent down.
inline constexpr size_t kMaxPlannedCommands = 2'000'000;

// PlanDocument for printing: a document that needs more than maxCommands drawing commands is
// refused with "print document too large: more than <n> drawing commands", so the job fails
// and is reported instead of exhausting memory; one whose QR data no QR code holds is refused
// with the encoder's error ("qr data too long: ..."), since printing it without the code
// would not be the document the store sent.
core::Result<std::vector<Page>> planDocumentWithin(const PageMetrics& metrics,
                                                   TextMeasurer& measurer,
                                                   const PictureLoader& loader, const Document& doc,
                                                   size_t maxCommands);

}  // namespace gdi
